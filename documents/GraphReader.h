#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace tevalon
{
/** The one way graph and four-graph text becomes an element tree, wherever the text comes
    from: a file opened, dropped or picked from the recent files, a stored graph in the
    settings, or the render tool. Such text may come from anyone, so it is checked by a parser
    made for untrusted input before the framework's reader builds the tree: it must be
    well-formed XML, at most maxBytes long, without a document type declaration, without any
    entity but the five predefined ones, without processing instructions inside the document
    element, nested at most maxDepth elements deep, with few
    distinct attribute names and without tags whose references would make the framework's
    reader copy them over and over. Nothing but the text itself is ever read. Needs only the core module, so that the
   fuzzing build links it alone. */
namespace graphreader
{
inline constexpr juce::int64 maxBytes = 64 * 1024 * 1024;
inline constexpr int maxDepth = 32;

/** Said after a document's "not valid" message when a file is refused for its size. */
juce::String tooLargeReason();

/** The element a text or file holds, or why there is none. */
struct Reading
{
    std::unique_ptr<juce::XmlElement> element;
    bool tooLarge = false;

    /** The caller's "not valid" message, with the size named when that was the reason. */
    juce::String refusal (const juce::String& notValidMessage) const;
};

/** Bytes as a file holds them: UTF-8 with or without a byte order mark, or UTF-16 with one. */
Reading parse (const void* data, size_t numBytes);

/** Text already in memory, such as a stored setting. */
Reading parse (const juce::String& text);

/** Reads at most maxBytes + 1 bytes of the file, however large it claims to be. */
Reading readFile (const juce::File& file);

/** A number attribute of a graph file: the default when it is missing; text that is not a
    finite number ("nan", "inf", "1e999", words) reads as 0, as any other text that is not
    a number does. */
double finiteNumber (const juce::XmlElement& element, const juce::Identifier& attribute, double defaultValue = 0.0);

/** The children of a four-graph element that are graphs for the streams: elements only, in
    order, at most maxGraphs of them; text between them is not a graph. */
std::vector<const juce::XmlElement*> childGraphs (const juce::XmlElement& element, int maxGraphs);
} // namespace graphreader
} // namespace tevalon
