// Undo and redo of every kind of edit on a graph document, the changed flag that follows
// the history, and the history's end at loading and clearing.
#include "DocumentFixtures.h"

#include <functional>

namespace tevalon::test
{
namespace
{
// TestGraph starts with its audio input as node 1 and its output as node 2, so the first plug-in
// added to it gets id 3.
constexpr NodeId inputNode = 1, outputNode = 2;

/** Everything an edit may change: the file text (nodes in engine order, positions, states,
    bypass, connections with gains) and what the file leaves out, the send amounts. */
juce::String describe (const FilterGraph& graph)
{
    auto text = graph.toXml()->toString();
    // The engine's own bypass flag is printed beside the file text, so an undo that restored the
    // node's property but not the flag the audio thread reads would still show as a difference.
    for (auto& node : graph.engine().getNodes())
        text << "\nnode " << (int) node->nodeId << " send " << node->getSendAmount() << " bypass "
             << (int) node->isBypassed();
    return text;
}

/** Input and output, effect A (state, send amount, bypassed) fed from the input at half gain
    and feeding the output, and an unconnected effect B; no history, unchanged. */
struct EditedGraph : TestGraph
{
    // A has to be added first: inToA and aToOut are initialised before this body runs, while a is
    // still 0, so they name id 3 outright.
    EditedGraph()
    {
        a = addPlugin ("A");
        b = addPlugin ("B");
        auto nodeA = findNode (a);
        nodeA->setProperty ("x", 0.25);
        nodeA->setProperty ("y", 0.5);
        nodeA->setProperty ("sendAmount", 0.5);
        nodeA->setProperty ("bypass", true);
        dynamic_cast<StateKeeperPlugin*> (nodeA->getProcessor())->state = juce::MemoryBlock ("alpha", 5);
        findNode (b)->setProperty ("x", 0.75);
        // These lines go straight into the engine and leave no undo step. Through connect() they
        // would, and the tests could not start with canUndo() false.
        engineOutsideHistory().addConnection (inToA);
        engineOutsideHistory().addConnection (aToOut);
        engineOutsideHistory().addConnection ({{a, 1}, {outputNode, 1}});
        // Marks the finished fixture as the unchanged state, the one the changed-flag tests expect
        // an undo to lead back to.
        setChangedFlag (false);
    }

    NodeId a = 0, b = 0;
    // The gain differs from the default 1.0, so an undo that brings the line back without its gain
    // fails the comparison.
    const Connection inToA{{inputNode, 0}, {3, 0}, 0.5f};
    const Connection aToOut{{3, 0}, {outputNode, 0}};
};

// One row of the table below: an edit that has to change what describe() prints and leave exactly
// one step in the history.
struct EditCase
{
    // Also the source of the test's name, so two rows must still differ once all but lower-case
    // letters and spaces is dropped.
    const char* what;
    std::function<void (EditedGraph&)> edit;
    // Expected from undoName() after the edit and from redoName() after its undo.
    const char* stepName;
};

// Moves a node as a mouse drag does: an intermediate position, the final one, then one closing
// call that makes the step. For A going from (0.25, 0.5) to (0.6, 0.3) the halfway point is
// (0.425, 0.4), and one undo must skip it and return to the start.
void drag (EditedGraph& g, NodeId id, juce::Point<double> to)
{
    // Read before the first move, because finishMove() needs the old position and the node no
    // longer has it by then.
    const auto start = g.nodePosition (id);
    g.moveNode (id, (start.x + to.x) / 2, (start.y + to.y) / 2);
    g.moveNode (id, to.x, to.y);
    g.finishMove (id, start);
}

const EditCase editCases[] = {
    {"add a plug-in",
     [] (EditedGraph& g) {
         // The new node's uid is part of the compared text, so a redo must add the plug-in under
         // the same id as the edit did.
         g.insertPlugin (TestPluginFormat::describe ("C"), {0.3, 0.6});
     },
     "add filter"},
    {"delete a plug-in with state, send amount, bypass and gains", [] (EditedGraph& g) { g.deleteNode (g.a); },
     "delete filter"},
    {"delete the built-in input node", [] (EditedGraph& g) { g.deleteNode (inputNode); }, "delete filter"},
    {"connect",
     [] (EditedGraph& g) {
         g.connect ({{g.b, 1}, {outputNode, 1}});
     },
     "connect"},
    {"disconnect a line with a gain", [] (EditedGraph& g) { g.disconnect (g.inToA); }, "disconnect"},
    {"re-route a line's end to another pin",
     [] (EditedGraph& g)
     {
         // Lifting and dropping are two calls but must make one step. The result is dereferenced
         // unchecked, which relies on inToA being in the fixture.
         const auto lifted = g.liftConnection (g.inToA);
         g.dropLiftedConnection (*lifted, Connection{{inputNode, 0}, {g.b, 1}});
     },
     "re-route"},
    {"re-route a line's end onto nothing",
     [] (EditedGraph& g) { g.dropLiftedConnection (*g.liftConnection (g.inToA), std::nullopt); }, "disconnect"},
    {"disconnect all pins", [] (EditedGraph& g) { g.unplugNode (g.a); }, "disconnect all pins"},
    {"move by a drag",
     [] (EditedGraph& g) {
         drag (g, g.a, {0.6, 0.3});
     },
     "move"},
    {"send amount by a drag",
     [] (EditedGraph& g)
     {
         g.setSendAmount (g.b, 0.8f);
         g.setSendAmount (g.b, 0.3f);
         // The last argument is the amount from before the drag. B still has 1.0, as the fixture
         // leaves it alone, and undo must return to that and not to 0.8.
         g.finishSendAmount (g.b, 1.0f);
     },
     "send amount"},
    {"connection gain by a drag",
     [] (EditedGraph& g)
     {
         g.setConnectionGain (g.aToOut, 0.7f);
         g.setConnectionGain (g.aToOut, 0.25f);
         // As with the send amount, 1.0 is the gain aToOut had before the two settings above.
         g.finishConnectionGain (g.aToOut, 1.0f);
     },
     "connection gain"},
    {"bypass on", [] (EditedGraph& g) { g.setBypass (g.b, true); }, "bypass"},
    {"bypass off", [] (EditedGraph& g) { g.setBypass (g.a, false); }, "bypass"},
};

class GraphHistory : public ::testing::TestWithParam<EditCase>
{
};
} // namespace

TEST_P (GraphHistory, UndoRestoresTheGraphAndRedoRepeatsTheEdit)
{
    // Each row runs on a fresh EditedGraph, so no edit sees the history of another.
    const auto& c = GetParam();
    EditedGraph graph;
    const auto before = describe (graph);
    ASSERT_FALSE (graph.canUndo());

    c.edit (graph);
    const auto after = describe (graph);
    ASSERT_NE (after, before) << "the edit changed nothing";
    ASSERT_TRUE (graph.canUndo());
    EXPECT_EQ (graph.undoName(), c.stepName);

    // Twice round, so that a redo leaves a step that can be undone again.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE (graph.undo());
        EXPECT_EQ (describe (graph), before);
        // An empty history after a single undo proves that the edit made one step, even where it
        // took several calls.
        EXPECT_FALSE (graph.canUndo());
        EXPECT_EQ (graph.redoName(), c.stepName);

        ASSERT_TRUE (graph.redo());
        EXPECT_EQ (describe (graph), after);
        EXPECT_FALSE (graph.canRedo());
    }
    EXPECT_TRUE (graph.failures.isEmpty());
}

INSTANTIATE_TEST_SUITE_P (EveryEditKind, GraphHistory, ::testing::ValuesIn (editCases),
                          [] (const auto& param)
                          {
                              // GoogleTest accepts letters, digits and underscores in these names.
                              // "add a plug-in" becomes "add_a_plugin": the hyphen is dropped
                              // first, then the spaces are replaced.
                              return juce::String (param.param.what)
                                  .retainCharacters ("abcdefghijklmnopqrstuvwxyz ")
                                  .replaceCharacter (' ', '_')
                                  .toStdString();
                          });

TEST (GraphHistoryOrder, StepsUndoNewestFirstAndADeletedNodeComesBackWithItsLatestState)
{
    EditedGraph graph;
    const auto original = describe (graph);
    // Set on the processor directly, so the history hears nothing of it. The later delete has to
    // take the state as it is at that moment.
    dynamic_cast<StateKeeperPlugin*> (graph.findNode (graph.a)->getProcessor())->state = juce::MemoryBlock ("beta", 4);
    graph.setChangedFlag (false);
    const auto withBeta = describe (graph);

    graph.setConnectionGain (graph.aToOut, 0.5f);
    graph.finishConnectionGain (graph.aToOut, 1.0f);
    const auto afterGain = describe (graph);
    graph.deleteNode (graph.a);

    ASSERT_TRUE (graph.undo());
    EXPECT_EQ (describe (graph), afterGain);
    EXPECT_EQ (graph.undoName(), "connection gain");
    // This step belongs to a line that was deleted with A in the meantime. It can be undone
    // because A and its lines came back under the same ids.
    ASSERT_TRUE (graph.undo());
    EXPECT_EQ (describe (graph), withBeta);
    // Guards the comparison above: if "alpha" and "beta" described alike, a stale state would go
    // unnoticed.
    EXPECT_NE (withBeta, original);
    EXPECT_FALSE (graph.undo());
}

TEST (GraphHistoryOrder, RefusedAndEmptyEditsMakeNoStep)
{
    EditedGraph graph;
    EXPECT_FALSE (graph.connect (graph.aToOut));                 // already there
    EXPECT_FALSE (graph.connect ({{graph.a, 0}, {graph.a, 0}})); // to itself
    graph.disconnect ({{graph.b, 0}, {outputNode, 0}});          // not there
    graph.unplugNode (graph.b);                                  // has no lines
    graph.deleteNode (77);
    graph.setBypass (graph.a, true); // already on
    graph.finishMove (graph.a, graph.nodePosition (graph.a));
    // 0.5 is the amount A already has and, below, 1.0 the gain of aToOut: a drag that ends where
    // it began is no edit.
    graph.finishSendAmount (graph.a, 0.5f);
    graph.finishConnectionGain (graph.aToOut, 1.0f);
    graph.dropLiftedConnection (*graph.liftConnection (graph.aToOut), graph.aToOut); // put back

    EXPECT_FALSE (graph.canUndo());
    EXPECT_FALSE (graph.hasChangedSinceSaved());
}

//==============================================================================
TEST (GraphHistoryChangedFlag, FollowsTheHistoryBackToTheSavedState)
{
    TempFolder folder;
    EditedGraph graph;
    const auto file = folder.file ("saved.filtergraph");

    graph.connect ({{graph.b, 0}, {outputNode, 0}});
    EXPECT_TRUE (graph.hasChangedSinceSaved());
    graph.undo();
    // Back where the fixture cleared the flag, so undo has to clear it again without any save.
    EXPECT_FALSE (graph.hasChangedSinceSaved());
    graph.redo();
    EXPECT_TRUE (graph.hasChangedSinceSaved());

    // The three false arguments keep JUCE from asking about overwriting, asking for a file or
    // showing a failure message, any of which would need a user.
    ASSERT_EQ (graph.saveAs (file, false, false, false), FilterGraph::savedOk);
    EXPECT_FALSE (graph.hasChangedSinceSaved());
    graph.undo();
    // The graph is as it was first built, yet it counts as changed, since the file now holds the
    // connection.
    EXPECT_TRUE (graph.hasChangedSinceSaved());
    graph.redo();
    EXPECT_FALSE (graph.hasChangedSinceSaved());

    // Undo past the saved state and edit anew: the saved state is out of reach from then on.
    graph.undo();
    // Drops the undone connect step, and with it the saved state. The history is again one step
    // deep, as it was at the save, so comparing depths alone would wrongly report the graph as
    // unchanged.
    graph.setBypass (graph.b, true);
    EXPECT_TRUE (graph.hasChangedSinceSaved());
    graph.undo();
    EXPECT_TRUE (graph.hasChangedSinceSaved());
    EXPECT_EQ (graph.redoName(), "bypass");
    EXPECT_FALSE (graph.canUndo()) << "the connection's step went with the new edit";
}

TEST (GraphHistoryChangedFlag, AChangeOutsideTheHistoryLeavesNoWayBackToUnchanged)
{
    EditedGraph graph;
    graph.connect ({{graph.b, 0}, {outputNode, 0}});
    // The device restarts with one channel: the document drops what no longer fits.
    graph.processor().releaseResources();
    graph.processor().setPlayConfigDetails (1, 1, 48000.0, 512);
    graph.processor().prepareToPlay (48000.0, 512);
    graph.pruneConnections();
    ASSERT_FALSE (graph.engine().isConnected ({{graph.a, 1}, {outputNode, 1}}));
    // Undo can take back the new connection but not the pruned line, so the graph still differs
    // from its unchanged state.
    graph.undo();
    EXPECT_TRUE (graph.hasChangedSinceSaved());
}

TEST (GraphHistoryChangedFlag, UndoAndRedoBroadcastSoTheEditorRedraws)
{
    EditedGraph graph;
    ChangeCounter changes (graph);
    graph.setBypass (graph.b, true);
    // JUCE delivers change messages asynchronously. Taking delivery of the edit's own message here
    // keeps it from being mistaken for the undo's.
    changes.delivered();
    graph.undo();
    EXPECT_GE (changes.delivered(), 1);
    graph.redo();
    EXPECT_GE (changes.delivered(), 1);
}

//==============================================================================
TEST (GraphHistoryEnds, LoadingOrClearingEmptiesTheHistory)
{
    TempFolder folder;
    const auto file = folder.file ("g.filtergraph");
    {
        EditedGraph saved;
        ASSERT_EQ (saved.saveAs (file, false, false, false), FilterGraph::savedOk);
    }

    EditedGraph graph;
    // Gives the load a step to discard; with an empty history the check after it would prove
    // nothing.
    graph.setBypass (graph.b, true);
    ASSERT_TRUE (graph.loadFrom (file, false).wasOk());
    EXPECT_FALSE (graph.canUndo());
    EXPECT_FALSE (graph.hasChangedSinceSaved());
    // The first step after loading undoes back to the loaded, unchanged state.
    graph.setBypass (graph.b, true);
    graph.undo();
    EXPECT_FALSE (graph.hasChangedSinceSaved());

    graph.setBypass (graph.b, true);
    // The graph reads back its own content, and the history must end even so.
    graph.fromXml (*graph.toXml());
    EXPECT_FALSE (graph.canUndo());

    // B was written and read back as bypassed, so turning it off is a real edit that leaves
    // clearGraph() a step to remove.
    graph.setBypass (graph.b, false);
    graph.clearGraph();
    EXPECT_FALSE (graph.canUndo());
    EXPECT_FALSE (graph.canRedo());
}

//==============================================================================
TEST (GraphBypassInFiles, WrittenAsOneOnlyWhenOnAndReadBack)
{
    EditedGraph graph;
    const auto xml = graph.toXml();
    int bypassed = 0;
    for (auto* filter : xml->getChildWithTagNameIterator ("FILTER"))
    {
        const bool isA = filter->getIntAttribute ("uid") == (int) graph.a;
        // For a node that is not bypassed the attribute must be missing altogether, not written as
        // "0".
        EXPECT_EQ (filter->hasAttribute ("bypass"), isA);
        if (isA)
        {
            EXPECT_EQ (filter->getStringAttribute ("bypass"), "1");
            ++bypassed;
        }
    }
    // Without this count the loop would also pass if A's element were missing.
    EXPECT_EQ (bypassed, 1);

    TestGraph copy;
    copy.fromXml (*xml);
    EXPECT_TRUE (copy.isBypassed (graph.a));
    EXPECT_TRUE (copy.findNode (graph.a)->isBypassed()); // the audio thread's flag
    EXPECT_FALSE (copy.isBypassed (graph.b));
}

TEST (GraphBypassInFiles, AGraphWhoseNewFeaturesAreTurnedBackOffWritesTheSameBytes)
{
    TempFolder folder;
    TestGraph graph;
    const auto effect = graph.addPlugin ("Effect");
    const Connection line{{inputNode, 0}, {effect, 0}};
    graph.connect (line);
    const auto plain = folder.file ("plain.filtergraph");
    ASSERT_EQ (graph.saveAs (plain, false, false, false), FilterGraph::savedOk);

    graph.setBypass (effect, true);
    graph.setConnectionGain (line, 0.5f);
    graph.finishConnectionGain (line, 1.0f);
    const auto used = folder.file ("used.filtergraph");
    ASSERT_EQ (graph.saveAs (used, false, false, false), FilterGraph::savedOk);
    // Shows that the features did reach a file in between, so the equal bytes below are not down
    // to edits that had no effect.
    EXPECT_TRUE (used.loadFileAsString().contains (R"(bypass="1")"));

    graph.setBypass (effect, false);
    graph.setConnectionGain (line, 1.0f);
    graph.finishConnectionGain (line, 0.5f);
    const auto again = folder.file ("again.filtergraph");
    ASSERT_EQ (graph.saveAs (again, false, false, false), FilterGraph::savedOk);

    juce::MemoryBlock plainBytes, againBytes;
    plain.loadFileAsData (plainBytes);
    again.loadFileAsData (againBytes);
    // Compares bytes, not values: a leftover bypass="0" or another spelling of the volume would
    // fail.
    EXPECT_EQ (againBytes, plainBytes);
}
} // namespace tevalon::test
