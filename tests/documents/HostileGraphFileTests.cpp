// Graph and four-graph files made to hurt: every one is refused (or read sanely) within a
// bound on time and memory, through the reader that every way of opening a graph uses.
#include "BoundedRun.h"
#include "DocumentFixtures.h"

#include "documents/FourGraphDocument.h"
#include "documents/GraphReader.h"
#include "documents/InternalPluginFormat.h"

#include <string>

namespace tevalon::test
{
namespace
{
// Both limits go to each runBounded call below. They must leave room for the big inputs that have
// to be read, such as a million elements, yet stop an expansion without end: the entity text from
// billionLaughs would come to about 3000 MB against the 1024 allowed.
constexpr int boundSeconds = 20;
constexpr int boundMegabytes = 1024;

// Reserves the exact final length first, so the appends don't reallocate on the way to texts such
// as 4000000 copies of a five-byte reference, 20000000 bytes. Zero times gives an empty string.
std::string repeated (const std::string& text, size_t times)
{
    std::string result;
    result.reserve (text.size() * times);
    for (size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

// Puts all open tags before all close tags, so the text is well formed at any depth and depth
// alone decides its fate: 2 gives <A><A></A></A>. The outermost A counts as the first level, and
// no FILTERGRAPH surrounds it.
std::string nested (size_t depth)
{
    return repeated ("<A>", depth) + repeated ("</A>", depth);
}

// Builds a text of well under a kilobyte whose cost lies wholly in the expansion of its entities.
std::string billionLaughs()
{
    std::string dtd = "<!DOCTYPE FILTERGRAPH [<!ENTITY l0 \"lol\">";
    // Each entity holds ten references to the one before. l0 has 3 characters, l1 expands to 30,
    // and so on up to l9 with 3 times 10 to the 9th.
    for (int i = 1; i < 10; ++i)
        dtd += "<!ENTITY l" + std::to_string (i) + " \"" + repeated ("&l" + std::to_string (i - 1) + ";", 10) + "\">";
    // The single use of l9 is what would set the whole chain off. It stands in an attribute, so a
    // reader that expands attribute values has to meet it.
    return dtd + "]><FILTERGRAPH a=\"&l9;\"/>";
}

// Spreads the names over many elements with one attribute each, so it is the number of different
// names in the whole document that grows, while no element carries more than one. The table
// expects 200 names to be read and 300 to be refused.
std::string manyAttributeNames (int count)
{
    std::string tag = "<FILTERGRAPH>";
    for (int i = 0; i < count; ++i)
        tag += "<X n" + std::to_string (i) + "=\"\"/>";
    return tag + "</FILTERGRAPH>";
}

// One row of the table. The label serves twice, as the printed form of the parameter and, through
// rowName, as part of the test's name, so two labels must differ in more than their punctuation.
struct HostileText
{
    const char* what;
    // A std::string carries its own length, which the row with a NUL byte depends on: it passes 28
    // explicitly (13 + 1 + 14 bytes), as construction from a plain literal would stop at the NUL.
    std::string text;
    bool reads; // a tree comes out; otherwise the reader refuses the text
};

// Several rows come in pairs that pin a limit from both sides: maxDepth and one more, 200 and 300
// names, and the same 20 MB of references as text, which is read, and as an attribute, which is
// refused. Others sit just past a rule: 0x110000 is the first number after the last Unicode code
// point, and in the UTF-8 row 0xc3 announces a second byte that 0x28 can't be. When a limit in the
// reader moves, both rows of its pair need another look.
const std::vector<HostileText> hostileTexts{
    {"a document type naming /dev/zero, used by an entity",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE FILTERGRAPH SYSTEM \"/dev/zero\">\n<FILTERGRAPH>&e;</FILTERGRAPH>", false},
    {"a parameter entity read from /dev/zero",
     "<!DOCTYPE FILTERGRAPH [<!ENTITY % p SYSTEM \"/dev/zero\"> %p;]><FILTERGRAPH/>", false},
    {"a document type without entities", "<!DOCTYPE FILTERGRAPH><FILTERGRAPH/>", false},
    {"entities that expand a billion times", billionLaughs(), false},
    {"an entity never declared", "<FILTERGRAPH><FILTER uid=\"&e;\"/></FILTERGRAPH>", false},
    {"an entity never declared, in text", "<FILTERGRAPH>&e;</FILTERGRAPH>", false},
    {"a predefined entity in capitals", "<FILTERGRAPH a=\"&AMP;\"/>", false},
    {"an element given as an entity name", "<FILTERGRAPH>&<FILTER/>;</FILTERGRAPH>", false},
    {"a character reference cut off in an attribute", "<FILTERGRAPH a=\"&#x", false},
    {"a character reference cut off in text", "<FILTERGRAPH>&#x", false},
    {"a reference to character 0", "<FILTERGRAPH a=\"&#0;\"/>", false},
    {"a reference beyond Unicode", "<FILTERGRAPH a=\"&#x110000;\"/>", false},
    {"a reference of thirteen digits", "<FILTERGRAPH a=\"&#1234567890123;\"/>", false},
    {"elements nested 200000 deep", nested (200000), false},
    {"elements nested one deeper than allowed", nested (graphreader::maxDepth + 1), false},
    {"elements nested as deep as allowed", nested (graphreader::maxDepth), true},
    {"a close tag that does not match", "<FILTERGRAPH></FILTER>", false},
    {"an element never closed", "<FILTERGRAPH><FILTER>", false},
    {"text after the document element", "<FILTERGRAPH/>junk", false},
    {"a second document element", "<FILTERGRAPH/><FILTERGRAPH/>", false},
    {"nothing", "", false},
    {"only white space", " \r\n\t", false},
    {"bytes that are not UTF-8", "<FILTERGRAPH a=\"\xc3\x28\"/>", false},
    {"a NUL byte", std::string ("<FILTERGRAPH>\0</FILTERGRAPH>", 28), false},
    {"an unterminated comment", "<FILTERGRAPH><!-- ", false},
    {"an unterminated CDATA section", "<FILTERGRAPH><![CDATA[ ", false},
    {"an unterminated attribute", "<FILTERGRAPH a=\"", false},
    {"an attribute without quotes", "<FILTERGRAPH a=1/>", false},
    {"an attribute given twice", "<FILTERGRAPH a=\"1\" a=\"2\"/>", false},
    {"300 distinct attribute names", manyAttributeNames (300), false},
    {"200 distinct attribute names", manyAttributeNames (200), true},
    {"a 20 MB attribute of references", "<FILTERGRAPH a=\"" + repeated ("&amp;", 4000000) + "\"/>", false},
    {"a 20 MB text of references", "<FILTERGRAPH><STATE>" + repeated ("&amp;", 4000000) + "</STATE></FILTERGRAPH>",
     true},
    {"a million empty elements", "<FILTERGRAPH>" + repeated ("<FILTER/>", 1000000) + "</FILTERGRAPH>", true},
    {"white space before the declaration", "\r\n  <?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<FILTERGRAPH/>", true},
    {"a byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><FILTERGRAPH/>", true},
    {"another declared encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><FILTERGRAPH/>", true},
    {"comments, processing instructions outside the graph and CDATA",
     "<?x y?><!-- a --><FILTERGRAPH><STATE><![CDATA[1.]]></STATE>a<!-- b -->b</FILTERGRAPH><!-- c --><?x y?>", true},
    {"a processing instruction between text inside the graph",
     "<FILTERGRAPH>\"0\" n volu<?zml version=\"1.0\" encoding=\"UTF-8\"?>me=\"-1e999\"/></FILTERGRAPH>", false},
    {"a processing instruction before an element inside the graph", "<FILTERGRAPH><?x y?><STATE/></FILTERGRAPH>",
     false},
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside HostileText.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo (const HostileText& row, std::ostream* stream)
{
    *stream << row.what;
}

// Holds no state of its own; it just gives the parameterised test its row type.
class HostileGraphText : public testing::TestWithParam<HostileText>
{
};

// GoogleTest accepts letters, digits and underscores in a parameter name and wants each name once
// per suite. Everything else becomes an underscore: "an entity never declared, in text" turns into
// an_entity_never_declared__in_text.
std::string rowName (const testing::TestParamInfo<HostileText>& info)
{
    std::string name;
    // The cast matters because isalnum is undefined for negative values other than EOF, which a
    // plain char above 127 can be.
    for (auto c : std::string (info.param.what))
        name += std::isalnum ((unsigned char) c) ? c : '_';
    return name;
}
} // namespace

TEST_P (HostileGraphText, IsReadOrRefusedWithinBounds)
{
    const auto& row = GetParam();
    // Parsing happens inside the bounded run, so a reader that hangs or eats memory shows up as an
    // outcome other than passed.
    const auto outcome = runBounded (
        [&row]
        {
            const auto reading = graphreader::parse (row.text.data(), row.text.size());
            // The comparison fails in both directions, for a hostile text that yields a tree and
            // for a harmless one that is refused. tooLarge must stay false as well: these texts
            // are below the byte limit, so a refusal has to come from their content.
            return (reading.element != nullptr) == row.reads && ! reading.tooLarge;
        },
        boundSeconds, boundMegabytes);
    EXPECT_EQ (outcome, BoundedOutcome::passed) << row.what;
}

// Each row becomes a test with its own name, so one can be run alone and a failure doesn't hide
// the rows after it.
INSTANTIATE_TEST_SUITE_P (Table, HostileGraphText, testing::ValuesIn (hostileTexts), rowName);

//==============================================================================
TEST (GraphReader, WhatItReadsIsWhatTheFrameworkReadsFromTheSameText)
{
    // The predefined entities and character references the writer uses, a comment between
    // text, CDATA, line ends in text, and the writer's own output of a graph.
    TestGraph graph;
    // The name holds the characters that XML must escape, and a line break, so the writer's output
    // in the second and third text contains references the reader has to resolve.
    graph.addPlugin ("Name with <&>\"' and\r\nlines", 7);
    // A raw literal can't spell a carriage return, so the first text goes on in an ordinary one
    // with a CR LF pair and a lone CR. Its numeric references stand for CR, LF, A and B, in
    // decimal and in hexadecimal.
    const juce::StringArray texts{
        R"(<FILTERGRAPH a="&amp;&lt;&gt;&quot;&apos;&#13;&#10;&#x41;&#66;"><S>one <!-- c --> two&amp;</S><S><![CDATA[ <x> ]]></S><T>a)"
        "\r\nb\rc</T></FILTERGRAPH>",
        graph.xmlText(),
        graph.toXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
    };

    for (auto& text : texts)
    {
        const auto reading = graphreader::parse (text);
        // JUCE's own parser supplies the expected tree, so the test holds no opinion on details
        // such as line ends; it demands that both agree.
        const auto expected = juce::parseXML (text);
        ASSERT_NE (reading.element, nullptr) << text;
        ASSERT_NE (expected, nullptr);
        // The false means that the order of attributes counts too.
        EXPECT_TRUE (reading.element->isEquivalentTo (expected.get(), false)) << text;
        // Comparing the written trees prints both on a mismatch, where the check above can say no
        // more than false.
        EXPECT_EQ (reading.element->toString(), expected->toString());
    }
}

TEST (GraphReader, AUtf16FileReadsAsItsUtf8Twin)
{
    // The escapes are the UTF-8 bytes of two letters outside ASCII, U+00FC and U+00DF, so a reader
    // that dropped every second byte or took the bytes for UTF-8 would get the name wrong.
    const juce::String text = juce::String::fromUTF8 ("<FILTERGRAPH name=\"Gr\xc3\xbc\xc3\x9f\"/>");
    juce::MemoryOutputStream utf16;
    utf16.writeShort ((short) 0xfeff); // little-endian byte order mark
    // Writes one 16-bit unit per character, low byte first, so U+00FC becomes FC 00. That holds
    // for characters up to U+FFFF; one beyond it would need a surrogate pair. No terminator is
    // added, so the reader must go by the size it is given.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        utf16.writeShort ((short) p.getAndAdvance());

    const auto reading = graphreader::parse (utf16.getData(), utf16.getDataSize());
    ASSERT_NE (reading.element, nullptr);
    // Cuts the expected name out of the source text, from after the first quote to before the
    // last, so it exists in one place.
    EXPECT_EQ (reading.element->getStringAttribute ("name"),
               text.fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\"", false, false));
}

//==============================================================================
namespace
{
struct HostileFile
{
    const char* what;
    std::string content;
    // Chooses the expected message: a file over the limit gets the size note after the usual text.
    bool tooLarge;
};
} // namespace

TEST (GraphReader, EveryDocumentRefusesAHostileFileWithItsOwnMessageAndKeepsItsGraphs)
{
    // The oversized file is all spaces and would be refused for having no element anyway. The size
    // note in its message is what shows that the limit was applied.
    const HostileFile files[]{
        {"a document type naming /dev/zero",
         "<!DOCTYPE FILTERGRAPH SYSTEM \"/dev/zero\"><FILTERGRAPH>&e;</FILTERGRAPH>", false},
        {"deep nesting", nested (100000), false},
        {"one byte more than allowed", std::string ((size_t) graphreader::maxBytes + 1, ' '), true},
    };

    TempFolder temp;
    for (auto& hostile : files)
    {
        SCOPED_TRACE (hostile.what);
        const auto file = temp.file ("hostile.filtergraph");
        ASSERT_TRUE (file.replaceWithData (hostile.content.data(), hostile.content.size()));

        // The file side of every way in: open, drop and recent files share loadDocument.
        const auto bounded = runBounded (
            [&file]
            {
                TestGraph graph;
                return graph.loadDocument (file).failed();
            },
            boundSeconds, boundMegabytes);
        // ASSERT rather than EXPECT, because the loads below run without bounds in the test
        // process; a file that failed here could hang or exhaust it.
        ASSERT_EQ (bounded, BoundedOutcome::passed);

        const auto sizeNote = hostile.tooLarge ? juce::String (": the file is larger than 64 MB") : juce::String();
        TestGraph graph;
        // Moves a node away from its starting place, so a failed load that reset the graph to its
        // initial state would change the text compared below.
        graph.moveNode (1, 0.25, 0.25);
        const auto before = graph.xmlText();
        EXPECT_EQ (graph.loadDocument (file).getErrorMessage(), FilterGraph::notAGraphMessage + sizeNote);
        EXPECT_EQ (graph.xmlText(), before);

        std::array<TestGraph, 4> streams;
        // The array holds plain pointers into streams, which therefore has to outlive it.
        fourgraphs::Graphs graphs{&streams[0], &streams[1], &streams[2], &streams[3]};
        EXPECT_EQ (fourgraphs::load (file, graphs).getErrorMessage(), fourgraphs::notAFourGraphMessage + sizeNote);
    }
}

TEST (GraphReader, ADeviceThatNeverEndsIsReadOnlyUpToTheLimit)
{
    // The device has no end and its reported size is no help, so the limit has to be applied to
    // the bytes as they arrive. Coming back with tooLarge set is the success here.
    const auto outcome = runBounded ([] { return graphreader::readFile (juce::File ("/dev/zero")).tooLarge; },
                                     boundSeconds, boundMegabytes);
    EXPECT_EQ (outcome, BoundedOutcome::passed);
}

//==============================================================================
TEST (GraphReader, NumbersThatAreNotFiniteReadAsZero)
{
    // Covers spelled-out infinities and overflow (1e999 is past the largest double, about
    // 1.8e308), which both give zero, and underflow, which does too. Text without a number also
    // gives zero, while a number followed by letters keeps its leading part: 0.5abc is 0.5.
    const struct
    {
        const char* text;
        double expected;
    } rows[]{
        {"nan", 0.0},
        {"NaN", 0.0},
        {"-nan", 0.0},
        {"inf", 0.0},
        {"-inf", 0.0},
        {"Infinity", 0.0},
        {"1e999", 0.0},
        {"-1e999", 0.0},
        {"abc", 0.0},
        {"", 0.0},
        {"0.25", 0.25},
        {" 0.5", 0.5},
        {"1e-3", 0.001},
        {"-2", -2.0},
        {"+0.75", 0.75},
        {"1e99999999999", 0.0},
        {"1e-99999999999", 0.0},
        {"0.5abc", 0.5},
    };

    for (auto& row : rows)
    {
        juce::XmlElement element ("CONNECTION");
        element.setAttribute ("volume", row.text);
        // The default of 1.0 differs from each expected value, so a result of 0.0 shows that the
        // attribute was read and not replaced by the default.
        EXPECT_EQ (graphreader::finiteNumber (element, "volume", 1.0), row.expected) << row.text;
    }
    // An absent attribute is the case that does take the default, unlike an empty one.
    EXPECT_EQ (graphreader::finiteNumber (juce::XmlElement ("CONNECTION"), "volume", 1.0), 1.0);
}

TEST (GraphReader, AGraphFileCannotMakeAVolumeOrAPositionInfinite)
{
    // Written without the XML header because it goes inside a larger document, where a second
    // declaration would be a processing instruction within the graph, which the reader refuses.
    const auto input = InternalPluginFormat().audioInputType.createXml()->toString (
        juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const auto output = InternalPluginFormat().audioOutputType.createXml()->toString (
        juce::XmlElement::TextFormat().singleLine().withoutHeader());
    // All four coordinates and both volumes are not finite, in different spellings, while ids and
    // channels are valid, so the nodes and connections themselves can be built.
    const juce::String text = "<FILTERGRAPH><FILTER uid=\"1\" x=\"nan\" y=\"inf\">" + input +
                              "</FILTER><FILTER uid=\"2\" x=\"1e999\" y=\"-inf\">" + output +
                              "</FILTER><CONNECTION srcFilter=\"1\" srcChannel=\"0\" dstFilter=\"2\" "
                              "dstChannel=\"0\" volume=\"inf\"/><CONNECTION srcFilter=\"1\" srcChannel=\"1\" "
                              "dstFilter=\"2\" dstChannel=\"1\" volume=\"nan\"/></FILTERGRAPH>";

    TestGraph graph;
    const auto reading = graphreader::parse (text);
    ASSERT_NE (reading.element, nullptr);
    graph.fromXml (*reading.element);

    EXPECT_EQ (graph.nodePosition (1), juce::Point<double> (0.0, 0.0));
    EXPECT_EQ (graph.nodePosition (2), juce::Point<double> (0.0, 0.0));
    // A bad volume must not cost the connection. The count also keeps the loop below from passing
    // on an empty list.
    ASSERT_EQ (graph.engine().getConnections().size(), 2u);
    for (auto& c : graph.engine().getConnections())
        EXPECT_EQ (graph.engine().getConnectionVolume (c.source, c.destination), 0.0f);
}

TEST (GraphReader, TextBetweenTheGraphsOfAFourGraphFileIsNoGraph)
{
    // Makes a graph with a single node whose x tells the graphs apart after loading.
    const auto graph = [] (double x)
    {
        return "<FILTERGRAPH><FILTER uid=\"1\" x=\"" + juce::String (x) + "\" y=\"0.1\">" +
               InternalPluginFormat().audioInputType.createXml()->toString (
                   juce::XmlElement::TextFormat().singleLine().withoutHeader()) +
               "</FILTER></FILTERGRAPH>";
    };
    TempFolder temp;
    // Text stands before, between and after the graphs, once as CDATA. With three graphs for four
    // places, a piece of text taken for a graph would shift the positions checked below: if "first
    // words" took the first place, 0.1 would no longer be in streams[0].
    const auto file =
        temp.write ("four.filtergraph", "<FOURGRAPHS>first words" + graph (0.1) + "between" + graph (0.2) +
                                            "<![CDATA[more]]>" + graph (0.3) + "and after</FOURGRAPHS>");

    std::array<TestGraph, 4> streams;
    fourgraphs::Graphs graphs{&streams[0], &streams[1], &streams[2], &streams[3]};
    ASSERT_TRUE (fourgraphs::load (file, graphs).wasOk());

    EXPECT_EQ (streams[0].nodePosition (1).x, 0.1);
    EXPECT_EQ (streams[1].nodePosition (1).x, 0.2);
    EXPECT_EQ (streams[2].nodePosition (1).x, 0.3);
    // Each loaded graph has node 1 alone, so finding both 1 and 2 tells an untouched stream from a
    // loaded one.
    EXPECT_EQ (streams[3].nodeIds(), (std::vector<NodeId>{1, 2})); // left as it was

    const auto reading = graphreader::readFile (file);
    ASSERT_NE (reading.element, nullptr);
    // The count must skip the text children as the load does, or the two would disagree about the
    // same file.
    EXPECT_EQ (fourgraphs::numGraphsIn (*reading.element), 3);
}
} // namespace tevalon::test
