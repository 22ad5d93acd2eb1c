// The graph document: its default content, edits, change marking, windows, title and
// recent files.
#include "DocumentFixtures.h"

#include "documents/GraphFiles.h"
#include "documents/InternalPluginFormat.h"
#include "documents/PluginWindowCloser.h"

namespace tevalon::test
{
namespace
{
// Gives null both for an unknown id and for a node that is not an I/O node, so a test asserts on
// the result before using it.
IO* ioOf (FilterGraph& graph, NodeId id)
{
    auto node = graph.findNode (id);
    return node != nullptr ? dynamic_cast<IO*> (node->getProcessor()) : nullptr;
}

/** Records what the documents ask of the plug-in windows. */
struct RecordingWindows : PluginWindowCloser
{
    // Registers itself for its lifetime and puts null back at the end, so the documents are not
    // left with a pointer to a destroyed recorder.
    RecordingWindows() { install (this); }
    ~RecordingWindows() override { install (nullptr); }
    void closeWindowsFor (const AudioProcessorGraph::Node& node) override { closedFor.push_back (&node); }
    void closeAllWindows() override { ++closedAll; }

    // Kept for comparing addresses only. A recorded node may already be deleted, so these pointers
    // must not be followed.
    std::vector<const AudioProcessorGraph::Node*> closedFor;
    int closedAll = 0;
};
} // namespace

TEST (FilterGraphDocument, NewDocumentHoldsInputAndOutputNodesAndIsUnchanged)
{
    TestGraph graph;

    EXPECT_EQ (graph.nodeIds(), (std::vector<NodeId>{1, 2}));
    ASSERT_NE (ioOf (graph, 1), nullptr);
    ASSERT_NE (ioOf (graph, 2), nullptr);
    EXPECT_EQ (ioOf (graph, 1)->getKind(), IO::AudioInput);
    EXPECT_EQ (ioOf (graph, 2)->getKind(), IO::AudioOutput);
    EXPECT_EQ (graph.nodePosition (1), juce::Point<double> (0.5, 0.1));
    EXPECT_EQ (graph.nodePosition (2), juce::Point<double> (0.5, 0.9));
    for (NodeId id : {1u, 2u})
    {
        // A missing property would also read as false, so its presence is checked separately.
        EXPECT_TRUE (graph.findNode (id)->properties.contains ("bypass"));
        EXPECT_FALSE ((bool) graph.findNode (id)->properties["bypass"]);
    }
    EXPECT_TRUE (graph.engine().getConnections().empty());
    EXPECT_FALSE (graph.hasChangedSinceSaved());
    EXPECT_TRUE (graph.failures.isEmpty());
}

TEST (FilterGraphDocument, MoveNodeClampsAndMarksNothing)
{
    TestGraph graph;
    ChangeCounter changes (graph);
    // Drops the messages still pending from the construction, so that the count at the end covers
    // the moves alone.
    changes.delivered();

    // Each coordinate is held within 0 to 1 on its own: -0.3 becomes 0 and 1.7 becomes 1.
    graph.moveNode (1, -0.3, 1.7);
    EXPECT_EQ (graph.nodePosition (1), juce::Point<double> (0.0, 1.0));
    graph.moveNode (2, 0.25, 0.75);
    EXPECT_EQ (graph.nodePosition (2), juce::Point<double> (0.25, 0.75));
    graph.moveNode (99, 0.5, 0.5); // no such node: nothing happens

    EXPECT_EQ (graph.nodePosition (99), juce::Point<double> (0.0, 0.0));
    EXPECT_FALSE (graph.hasChangedSinceSaved());
    EXPECT_EQ (changes.delivered(), 0);
}

TEST (FilterGraphDocument, InsertPluginPlacesTheInstanceOrReportsTheFailureOnce)
{
    TestGraph graph;
    InternalPluginFormat builtIns;

    // The height 1.4 lies outside the range that moveNode enforces, and insertPlugin keeps it as
    // given. The new node takes the next free id, 3.
    graph.insertPlugin (builtIns.midiInputType, {0.2, 1.4});
    ASSERT_EQ (graph.nodeIds(), (std::vector<NodeId>{1, 2, 3}));
    EXPECT_EQ (ioOf (graph, 3)->getKind(), IO::MidiInput);
    EXPECT_EQ (graph.nodePosition (3), juce::Point<double> (0.2, 1.4)); // stored unclamped
    EXPECT_TRUE (graph.hasChangedSinceSaved());
    graph.setChangedFlag (false);

    const struct
    {
        // The rows fail at different stages: the test format reports an error through its
        // callback, the internal format does not know the lower-case name, and for the last one no
        // format matches at all. The document must treat them alike: one message, no new node and
        // no change mark.
        juce::PluginDescription description;
        const char* error;
    } failing[] = {
        {TestPluginFormat::describe ("Broken"), "cannot load Broken"},
        {[&]
         {
             auto d = builtIns.audioInputType;
             d.name = "audio input";
             return d;
         }(),
         "Invalid internal plugin name"},
        {[&]
         {
             auto d = builtIns.audioInputType;
             d.pluginFormatName = "Nonesuch";
             return d;
         }(),
         "No compatible plug-in format exists for this plug-in"},
    };
    for (auto& f : failing)
    {
        SCOPED_TRACE (f.error);
        // Cleared for each row, so that comparing with a list of one entry also proves that the
        // failure was reported once.
        graph.failures.clear();
        graph.insertPlugin (f.description, {0.5, 0.5});
        EXPECT_EQ (graph.failures, juce::StringArray (f.error));
        EXPECT_EQ (graph.numNodes(), 3);
        EXPECT_FALSE (graph.hasChangedSinceSaved());
    }
}

TEST (FilterGraphDocument, EditsMarkTheDocumentChangedOnlyWhenTheGraphChanged)
{
    TestGraph graph;
    ChangeCounter changes (graph);
    const auto effect = graph.addPlugin ("Effect");
    changes.delivered();

    // Shared by several steps, so that connecting again and disconnecting an absent link use
    // exactly the same ends as the step that worked.
    const Connection inToEffect{{1, 0}, {effect, 0}, 0.5f};
    const Connection effectToOut{{effect, 1}, {2, 1}};

    const struct
    {
        const char* what;
        std::function<void()> edit;
        // The steps run in this order on one graph and build on each other: unplugging needs the
        // link made first, pruning then finds no links, and deleting comes before deleting an
        // absent node. Moving or removing a step can change what a later one should mark.
        bool marks;
    } steps[] = {
        {"connect", [&] { EXPECT_TRUE (graph.connect (inToEffect)); }, true},
        {"connect again", [&] { EXPECT_FALSE (graph.connect (inToEffect)); }, false},
        {"connect illegal",
         [&] {
             EXPECT_FALSE (graph.connect ({{1, 5}, {effect, 0}}));
         },
         false},
        {"connect second", [&] { EXPECT_TRUE (graph.connect (effectToOut)); }, true},
        {"disconnect", [&] { graph.disconnect (effectToOut); }, true},
        {"disconnect absent", [&] { graph.disconnect (effectToOut); }, false},
        {"unplug", [&] { graph.unplugNode (effect); }, true},
        {"unplug bare", [&] { graph.unplugNode (effect); }, false},
        {"prune nothing", [&] { graph.pruneConnections(); }, false},
        {"delete", [&] { graph.deleteNode (effect); }, true},
        {"delete absent", [&] { graph.deleteNode (effect); }, false},
        {"clear", [&] { graph.clearGraph(); }, true},
    };

    for (auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // Both signals are reset before each step, because a mark or message left from the step
        // before would make an edit without effect look like a change.
        graph.setChangedFlag (false);
        changes.delivered();
        step.edit();
        EXPECT_EQ (graph.hasChangedSinceSaved(), step.marks);
        // Only whether a message came is compared, since a change broadcaster may merge several
        // changes into one message.
        EXPECT_EQ (changes.delivered() > 0, step.marks);
    }
    // Clearing removes the input and output nodes as well, so the graph ends with none.
    EXPECT_EQ (graph.numNodes(), 0);
}

TEST (FilterGraphDocument, ConnectKeepsTheVolume)
{
    TestGraph graph;
    ASSERT_TRUE (graph.connect ({{1, 1}, {2, 0}, 0.25f}));
    EXPECT_EQ (graph.engine().getConnectionVolume ({1, 1}, {2, 0}), 0.25f);
}

TEST (FilterGraphDocument, PruneRemovesConnectionsThatBecameIllegal)
{
    TestGraph graph;
    // This link uses the second channel at both ends, which is legal on a stereo device and has no
    // pins left once the device has one channel.
    ASSERT_TRUE (graph.connect ({{1, 1}, {2, 1}}));
    graph.setChangedFlag (false);

    // The device goes mono: the I/O nodes take it when they are prepared again.
    graph.processor().releaseResources();
    graph.processor().setPlayConfigDetails (1, 1, 48000.0, 256);
    graph.processor().prepareToPlay (48000.0, 256);

    graph.pruneConnections();
    EXPECT_TRUE (graph.engine().getConnections().empty());
    EXPECT_TRUE (graph.hasChangedSinceSaved());
}

TEST (FilterGraphDocument, DeletingANodeClosesOnlyItsWindowsAndClearingClosesAll)
{
    // Declared before the graphs and so destroyed after them, which keeps the recorder installed
    // while they are torn down.
    RecordingWindows windows;
    TestGraph graph, otherStream;
    const auto first = graph.addPlugin ("A");
    const auto second = otherStream.addPlugin ("A");
    ASSERT_EQ (first, second); // the same id in two streams' graphs

    // Taken before the deletion, as the node cannot be found by id afterwards. Because both graphs
    // use the same id, only the address tells which node's windows were closed.
    const auto* deleted = graph.findNode (first).get();
    graph.deleteNode (first);
    EXPECT_EQ (windows.closedFor, (std::vector<const AudioProcessorGraph::Node*>{deleted}));
    EXPECT_NE (otherStream.findNode (second), nullptr);
    EXPECT_EQ (windows.closedAll, 0);

    otherStream.clearGraph();
    EXPECT_EQ (windows.closedAll, 1);
}

TEST (FilterGraphDocument, TitleFollowsTheFileWhileItExists)
{
    TempFolder temp;
    TestGraph graph;
    EXPECT_EQ (graph.getDocumentTitle(), "Unnamed");

    const auto file = temp.file ("My Graph.filtergraph");
    // Saving writes the file, and loading from it makes it the document's own, which gives the
    // title. The title is worked out at each call, so deleting the file brings back "Unnamed"
    // without another load.
    ASSERT_TRUE (graph.saveDocument (file).wasOk());
    ASSERT_TRUE (graph.loadFrom (file, false, false).wasOk());
    EXPECT_EQ (graph.getDocumentTitle(), "My Graph");

    file.deleteFile();
    EXPECT_EQ (graph.getDocumentTitle(), "Unnamed");
}

TEST (FilterGraphDocument, LoadingAndSavingFailuresLeaveTheGraphAsItWas)
{
    TempFolder temp;
    TestGraph graph;
    // Moves a node away from its default place, so that a failed load that reset the graph to a
    // new document would show in the text.
    graph.moveNode (1, 0.3, 0.3);
    const auto before = graph.xmlText();

    // Text that is not XML, well-formed XML with the wrong root element and an empty file all give
    // the same message, as does a missing file below.
    for (auto* text : {"not xml at all", "<FOURGRAPHS/>", "<PLUGIN/>", ""})
    {
        SCOPED_TRACE (text);
        const auto result = graph.loadDocument (temp.write ("bad.filtergraph", text));
        EXPECT_EQ (result.getErrorMessage(), "Not a valid filter graph file");
        EXPECT_EQ (graph.xmlText(), before);
    }
    EXPECT_EQ (graph.loadDocument (temp.file ("missing.filtergraph")).getErrorMessage(),
               "Not a valid filter graph file");

    // A file whose folder is a plain file cannot be written, even by root.
    const auto blocker = temp.write ("plain", "x");
    const auto result = graph.saveDocument (blocker.getChildFile ("graph.filtergraph"));
    EXPECT_EQ (result.getErrorMessage(), "Couldn't write to the file");
}

TEST (FilterGraphDocument, LoadFromClearsTheChangedFlagButFromXmlLeavesItSet)
{
    TempFolder temp;
    TestGraph source;
    const auto file = temp.file ("g.filtergraph");
    ASSERT_TRUE (source.saveDocument (file).wasOk());

    TestGraph graph;
    // fromXml only replaces the content and counts as a change. loadFrom also ties the document to
    // the file, so its content then equals what is saved.
    graph.fromXml (*source.toXml());
    EXPECT_TRUE (graph.hasChangedSinceSaved());

    ASSERT_TRUE (graph.loadFrom (file, false, false).wasOk());
    EXPECT_FALSE (graph.hasChangedSinceSaved());
    EXPECT_EQ (graph.getFile(), file);
}

TEST (FilterGraphDocument, RecentFilesKeepTheTenNewestUnderTheSharedKey)
{
    TempFolder temp;
    TestGraph graph;
    auto* settings = testSettings().getUserSettings();
    // Other tests use the same settings, so the key is removed before the document starts to read
    // its list from there.
    settings->removeValue (graphfiles::recentFilesKey);
    graph.keepRecentFilesIn (settings);
    EXPECT_EQ (graph.getLastDocumentOpened(), juce::File());

    juce::Array<juce::File> files;
    // Eleven files are one more than the list holds: g10 ends up on top and g0, the oldest, drops
    // out, which is why the expected list runs from 10 down to 1.
    for (int i = 0; i < 11; ++i)
    {
        files.add (temp.file ("g" + juce::String (i) + ".filtergraph"));
        ASSERT_TRUE (graph.saveDocument (files.getLast()).wasOk());
        ASSERT_TRUE (graph.loadFrom (files.getLast(), false, false).wasOk());
    }

    juce::StringArray expected;
    for (int i = 10; i >= 1; --i)
        expected.add (files[i].getFullPathName());
    EXPECT_EQ (settings->getValue (graphfiles::recentFilesKey), expected.joinIntoString ("\n"));
    EXPECT_EQ (graph.getLastDocumentOpened(), files[10]);

    // Opening one again moves it to the top instead of adding it twice.
    ASSERT_TRUE (graph.loadFrom (files[3], false, false).wasOk());
    // g3 is taken from its place and put on top, so the list still has ten entries.
    expected.removeString (files[3].getFullPathName());
    expected.insert (0, files[3].getFullPathName());
    EXPECT_EQ (settings->getValue (graphfiles::recentFilesKey), expected.joinIntoString ("\n"));

    // A document given no settings file (a tool's, a test's) remembers nothing.
    TestGraph unkept;
    ASSERT_TRUE (unkept.loadFrom (files[5], false, false).wasOk());
    EXPECT_EQ (unkept.getLastDocumentOpened(), juce::File());
    EXPECT_EQ (settings->getValue (graphfiles::recentFilesKey), expected.joinIntoString ("\n"));
}

// Disabled until the engine re-attaches its I/O nodes before it builds: a graph whose I/O
// nodes were attached before the device's channel counts were known builds its first
// sequence with their old counts, and the unconnected input reaches the output.
TEST (FilterGraphDocument, NewDocumentPlaysSilenceOnceAStreamPreparesIt)
{
    // With 0 channels the fixture skips its own configuring and preparing, so the graph meets the
    // device's channel counts only in the next two lines.
    TestGraph graph (0);
    graph.processor().setPlayConfigDetails (2, 2, 48000.0, 64);
    graph.processor().prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> buffer (2, 64);
    // The same buffer carries the input in and the output out. With nothing connected the output
    // must be silent, so if the input got through, a magnitude of 0.5 would show it.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 64);
    juce::MidiBuffer midi;
    graph.processor().processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
}
} // namespace tevalon::test
