#include "GraphReader.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_set>

namespace tevalon::graphreader
{
namespace
{
/** Runs the untrusted text through expat, which builds nothing: it only says whether the text
    is what a graph file may be. Any refusal stops the parser at once. */
class Gatekeeper
{
public:
    Gatekeeper() : parser (XML_ParserCreate ("UTF-8"))
    {
        if (parser == nullptr)
            return;
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, onStart, onEnd);
        XML_SetStartDoctypeDeclHandler (parser, onDoctype);
        XML_SetEntityDeclHandler (parser, onEntityDeclaration);
        XML_SetSkippedEntityHandler (parser, onSkippedEntity);
        XML_SetProcessingInstructionHandler (parser, onProcessingInstruction);
        XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }

    ~Gatekeeper()
    {
        if (parser != nullptr)
            XML_ParserFree (parser);
    }

    bool accepts (const char* document, size_t numBytes)
    {
        if (parser == nullptr || numBytes > (size_t) maxBytes)
            return false;
        text = document;
        const auto status = XML_Parse (parser, document, (int) numBytes, XML_TRUE);
        return status == XML_STATUS_OK && ! refused;
    }

private:
    static Gatekeeper& of (void* userData) { return *static_cast<Gatekeeper*> (userData); }

    void refuse()
    {
        refused = true;
        XML_StopParser (parser, XML_FALSE);
    }

    static void XMLCALL onStart (void* userData, const XML_Char*, const XML_Char** attributes)
    {
        auto& self = of (userData);
        if (++self.depth > maxDepth || ! self.namesAreFew (attributes) || ! self.referencesAreCheap())
            self.refuse();
    }

    /** Every attribute name lives on in the framework's global pool of names, which grows
        by shifting all it holds: a file may bring only a few new ones. */
    bool namesAreFew (const XML_Char** attributes)
    {
        for (auto** a = attributes; *a != nullptr; a += 2)
            attributeNames.insert (*a);
        return attributeNames.size() <= maxAttributeNames;
    }

    /** The framework's reader copies an attribute value whole for every reference in it, so
        the tag's references times its length is what reading it costs. */
    bool referencesAreCheap() const
    {
        const auto start = XML_GetCurrentByteIndex (parser);
        const auto length = XML_GetCurrentByteCount (parser);
        if (start < 0 || length <= 0)
            return true;

        const auto* tag = text + start;
        const auto references = std::count (tag, tag + length, '&');
        return (juce::int64) references * length <= maxReferenceCost;
    }

    static void XMLCALL onEnd (void* userData, const XML_Char*) { --of (userData).depth; }

    static void XMLCALL onDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        of (userData).refuse();
    }

    static void XMLCALL onEntityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int,
                                             const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
    {
        of (userData).refuse();
    }

    static void XMLCALL onSkippedEntity (void* userData, const XML_Char*, int) { of (userData).refuse(); }

    /** Inside an element, the framework's reader skips a processing instruction, then steps
        back before it to read the text after it, and so loops for ever. */
    static void XMLCALL onProcessingInstruction (void* userData, const XML_Char*, const XML_Char*)
    {
        auto& self = of (userData);
        if (self.depth > 0)
            self.refuse();
    }

    static constexpr size_t maxAttributeNames = 256;
    static constexpr juce::int64 maxReferenceCost = juce::int64 (1) << 26;

    XML_Parser parser;
    const char* text = nullptr;
    std::unordered_set<std::string> attributeNames;
    int depth = 0;
    bool refused = false;
};

bool isUtf16ByteOrderMark (const char* bytes, size_t numBytes)
{
    return numBytes >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes) ||
                             juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes));
}

/** The framework's reader skips white space before the declaration; the XML standard does
    not allow it there, so it goes before the check. */
const char* skipLeadingWhitespace (const char* text, size_t& numBytes)
{
    while (numBytes > 0 && (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n'))
    {
        ++text;
        --numBytes;
    }
    return text;
}

Reading parseUtf8 (const char* text, size_t numBytes)
{
    Reading reading;
    if (numBytes > (size_t) maxBytes)
    {
        reading.tooLarge = true;
        return reading;
    }

    if (numBytes >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text))
    {
        text += 3;
        numBytes -= 3;
    }
    text = skipLeadingWhitespace (text, numBytes);

    if (! Gatekeeper().accepts (text, numBytes))
        return reading;

    // Checked text only: valid UTF-8, well-formed, shallow, nothing to fetch or expand.
    juce::XmlDocument document (juce::String::fromUTF8 (text, (int) numBytes));
    reading.element = document.getDocumentElement();
    return reading;
}
} // namespace

juce::String tooLargeReason()
{
    return "the file is larger than " + juce::String (maxBytes / (1024 * 1024)) + " MB";
}

juce::String Reading::refusal (const juce::String& notValidMessage) const
{
    return tooLarge ? notValidMessage + ": " + tooLargeReason() : notValidMessage;
}

Reading parse (const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const char*> (data);
    if (numBytes <= (size_t) maxBytes && isUtf16ByteOrderMark (bytes, numBytes))
        return parse (juce::String::createStringFromData (data, (int) numBytes));
    return parseUtf8 (bytes, numBytes);
}

Reading parse (const juce::String& text)
{
    return parseUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

Reading readFile (const juce::File& file)
{
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return {};

    // Read without trusting the size the file reports: a device or a growing file has none.
    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock (bytes, maxBytes + 1);
    return parse (bytes.getData(), bytes.getSize());
}

double finiteNumber (const juce::XmlElement& element, const juce::Identifier& attribute, double defaultValue)
{
    if (! element.hasAttribute (attribute.toString()))
        return defaultValue;

    // Read here rather than by the framework, whose reader overflows an int on an exponent
    // of many digits. Like it: leading white space and a plus sign are skipped, and only
    // the number at the start counts.
    const auto text = element.getStringAttribute (attribute);
    const char* start = text.toRawUTF8();
    const char* const end = start + text.getNumBytesAsUTF8();
    while (start != end && juce::CharacterFunctions::isWhitespace (*start))
        ++start;
    if (start != end && *start == '+')
        ++start;

    double value = 0.0;
    const auto [next, error] = std::from_chars (start, end, value);
    return error == std::errc() && std::isfinite (value) ? value : 0.0;
}

std::vector<const juce::XmlElement*> childGraphs (const juce::XmlElement& element, int maxGraphs)
{
    std::vector<const juce::XmlElement*> graphs;
    for (auto* child : element.getChildIterator())
    {
        if ((int) graphs.size() == maxGraphs)
            break;
        if (! child->isTextElement())
            graphs.push_back (child);
    }
    return graphs;
}
} // namespace tevalon::graphreader
