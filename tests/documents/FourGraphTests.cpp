// The four-graph file: writing, reading back into the right streams, and refusing files
// that are not four-graph files.
#include "DocumentFixtures.h"

#include "documents/FourGraphDocument.h"
#include "documents/GraphFiles.h"
#include "documents/InternalPluginFormat.h"

namespace tevalon::test
{
namespace
{
/** The file side of the main window's four-graph view, with four stereo streams. */
struct TestFourGraphs : FourGraphDocument
{
    FilterGraph& graphOfStream (int stream) override { return streams[(size_t) stream - 1]; }

    /** Gives each stream a graph of its own: stream s moves its input node to x = s / 10
        and connects input channel s % 2 to output channel 0 with volume s / 4. */
    void makeDistinct()
    {
        for (int s = 1; s <= 4; ++s)
        {
            auto& graph = graphOfStream (s);
            graph.moveNode (1, s / 10.0, 0.2);
            EXPECT_TRUE (graph.connect ({{1, s % 2}, {2, 0}, (float) s / 4.0f}));
        }
    }

    juce::StringArray texts()
    {
        juce::StringArray result;
        for (auto& graph : streams)
            result.add (graph.xmlText());
        return result;
    }

    std::array<TestGraph, 4> streams;
};

juce::String graphText (const juce::String& tag, double inputX)
{
    return "<" + tag + "><FILTER uid=\"1\" x=\"" + juce::String (inputX) + "\">" +
           InternalPluginFormat().audioInputType.createXml()->toString (
               juce::XmlElement::TextFormat().singleLine().withoutHeader()) +
           "</FILTER></" + tag + ">";
}
} // namespace

TEST (FourGraphs, SavingAndLoadingPutsEachGraphBackIntoItsStream)
{
    TempFolder temp;
    TestFourGraphs saved;
    saved.makeDistinct();
    const auto file = temp.file ("four.filtergraph");
    ASSERT_TRUE (saved.saveDocument (file).wasOk());

    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "FOURGRAPHS");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    EXPECT_EQ (xml->getNumChildElements(), 4);
    for (auto* child : xml->getChildIterator())
        EXPECT_EQ (child->getTagName(), "FILTERGRAPH");
    EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));

    TestFourGraphs loaded;
    loaded.keepRecentFilesIn (testSettings().getUserSettings());
    ASSERT_TRUE (loaded.loadFrom (file, false, false).wasOk());
    for (int s = 1; s <= 4; ++s)
    {
        SCOPED_TRACE (s);
        auto& graph = loaded.graphOfStream (s);
        EXPECT_EQ (graph.nodePosition (1).x, s / 10.0);
        EXPECT_EQ (graph.engine().getConnectionVolume ({1, s % 2}, {2, 0}), (float) s / 4.0f);
        EXPECT_FALSE (graph.hasChangedSinceSaved()); // the four-graph file holds it
    }
    EXPECT_FALSE (loaded.hasChangedSinceSaved());
    EXPECT_EQ (loaded.getDocumentTitle(), "four");
    EXPECT_EQ (loaded.getLastDocumentOpened(), file);
    // Its graphs keep the same list, so a single graph opened into a stream joins it.
    EXPECT_EQ (loaded.graphOfStream (3).getLastDocumentOpened(), file);
}

TEST (FourGraphs, TheDocumentElementIsMatchedWithoutRegardToCaseAndChildTagsAreIgnored)
{
    TempFolder temp;
    TestFourGraphs four;
    const auto file =
        temp.write ("any.filtergraph", "<fourgraphs>" + graphText ("X", 0.1) + graphText ("filtergraph", 0.2) +
                                           graphText ("Y", 0.3) + graphText ("Z", 0.4) + graphText ("FIFTH", 0.5) +
                                           "</fourgraphs>");
    ASSERT_TRUE (four.loadDocument (file).wasOk());
    for (int s = 1; s <= 4; ++s)
        EXPECT_EQ (four.graphOfStream (s).nodePosition (1).x, s / 10.0);
}

TEST (FourGraphs, FilesThatAreNotFourGraphFilesAreRefusedAndChangeNothing)
{
    TempFolder temp;
    TestFourGraphs four;
    four.makeDistinct();
    const auto before = four.texts();

    TestGraph single;
    const auto singleFile = temp.file ("single.filtergraph");
    ASSERT_TRUE (single.saveDocument (singleFile).wasOk());

    for (auto& file : {singleFile, temp.write ("junk.filtergraph", "<<<"), temp.file ("missing.filtergraph")})
    {
        SCOPED_TRACE (file.getFileName());
        EXPECT_EQ (four.loadDocument (file).getErrorMessage(), "not a valid fourgraph");
        EXPECT_EQ (four.texts(), before);
    }
}

TEST (FourGraphs, AFileWithFewerGraphsLoadsThemInOrderAndLeavesTheRest)
{
    TempFolder temp;
    TestFourGraphs four;
    four.makeDistinct();
    const auto before = four.texts();

    const auto file = temp.write ("two.filtergraph", "<FOURGRAPHS>" + graphText ("FILTERGRAPH", 0.7) +
                                                         graphText ("FILTERGRAPH", 0.8) + "</FOURGRAPHS>");
    ASSERT_TRUE (four.loadDocument (file).wasOk());
    EXPECT_EQ (four.graphOfStream (1).nodePosition (1).x, 0.7);
    EXPECT_EQ (four.graphOfStream (2).nodePosition (1).x, 0.8);
    EXPECT_EQ (four.texts()[2], before[2]);
    EXPECT_EQ (four.texts()[3], before[3]);
}

TEST (FourGraphs, LoadingIntoSomeStreamsOnlyReportsPerStream)
{
    TempFolder temp;
    TestFourGraphs saved;
    saved.makeDistinct();
    const auto file = temp.file ("four.filtergraph");
    ASSERT_TRUE (saved.saveDocument (file).wasOk());

    TestGraph mono (1), untouched;
    const auto untouchedText = untouched.xmlText();
    fourgraphs::Reports reports;
    ASSERT_TRUE (fourgraphs::load (file, {nullptr, &untouched, &mono, nullptr}, &reports).wasOk());

    // Stream 3 connects input channel 1, which a mono device does not have.
    EXPECT_TRUE (reports[1].isComplete());
    ASSERT_EQ (reports[2].droppedConnections.size(), 1u);
    EXPECT_EQ (reports[2].droppedConnections[0].reason, "node 1 (\"Audio Input\") has no output channel 1 (it has 1)");
    EXPECT_NE (untouched.xmlText(), untouchedText);
    EXPECT_EQ (untouched.xmlText(),
               saved.streams[1].xmlText().replace (R"(uiLastX="" uiLastY="")", R"(uiLastX="0" uiLastY="0")"));
}

TEST (FourGraphs, WriteFailureIsReportedWithTheDocumentsMessage)
{
    TempFolder temp;
    TestFourGraphs four;
    const auto blocker = temp.write ("plain", "x");
    EXPECT_EQ (four.saveDocument (blocker.getChildFile ("four.filtergraph")).getErrorMessage(),
               "Couldn't write to the file");
    EXPECT_EQ (four.getDocumentTitle(), "Unnamed");
}
} // namespace tevalon::test

namespace tevalon::test
{
TEST (FourGraphs, UnsavedStreamsFollowEditsSavesAndLoadsOfTheFourGraphFile)
{
    TempFolder temp;
    TestFourGraphs four;
    EXPECT_FALSE (four.hasUnsavedStreams()) << "four new graphs";

    // An edit of any one stream is unsaved work of the document, though its own flag is
    // never set by the stream's edits.
    EXPECT_TRUE (four.graphOfStream (3).connect ({{1, 0}, {2, 0}}));
    EXPECT_TRUE (four.hasUnsavedStreams());
    EXPECT_FALSE (four.hasChangedSinceSaved());

    const auto file = temp.file ("four.filtergraph");
    ASSERT_TRUE (four.saveAs (file, false, false, false) == juce::FileBasedDocument::savedOk);
    EXPECT_FALSE (four.hasUnsavedStreams()) << "the file holds every stream";

    // Undo after that save steps away from what the file holds.
    ASSERT_TRUE (four.graphOfStream (3).undo());
    EXPECT_TRUE (four.hasUnsavedStreams());
    ASSERT_TRUE (four.graphOfStream (3).redo());
    EXPECT_FALSE (four.hasUnsavedStreams()) << "back at the saved state";

    // A load leaves the loaded streams as the file has them; a stream the file has no graph
    // for keeps its unsaved edit.
    EXPECT_TRUE (four.graphOfStream (4).connect ({{1, 1}, {2, 1}}));
    const auto two = temp.write ("two.filtergraph", "<FOURGRAPHS>" + graphText ("FILTERGRAPH", 0.7) +
                                                        graphText ("FILTERGRAPH", 0.8) + "</FOURGRAPHS>");
    ASSERT_TRUE (four.loadFrom (two, false).wasOk());
    EXPECT_FALSE (four.graphOfStream (1).hasChangedSinceSaved());
    EXPECT_FALSE (four.graphOfStream (2).hasChangedSinceSaved());
    EXPECT_TRUE (four.hasUnsavedStreams()) << "stream 4's edit is in no file";
    ASSERT_TRUE (four.loadFrom (file, false).wasOk());
    EXPECT_FALSE (four.hasUnsavedStreams());
}
} // namespace tevalon::test
