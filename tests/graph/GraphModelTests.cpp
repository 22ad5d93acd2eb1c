// Nodes, connections, the connection rules and change signalling.
#include "GraphFixtures.h"

#include <vector>

namespace tevalon::test
{
namespace
{
// Counts the ops whose text starts with "process"; rfind with position 0 matches only at the
// start. There is no sequence before the first prepare, so callers must have prepared the graph.
int countProcessOps (const Graph& graph)
{
    int count = 0;
    for (auto& text : graph.getSequence<float>()->describeOps())
        count += text.rfind ("process", 0) == 0 ? 1 : 0;
    return count;
}

// Change messages arrive asynchronously and several sent before delivery merge into one. Tests
// therefore pump once before creating this, to drain what their setup sent, and again before
// reading count.
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

/** Notes its own destruction, so tests can see when a node's processor goes. */
struct TrackedProcessor : GainProcessor
{
    explicit TrackedProcessor (bool& flag) : destroyed (flag) {}
    ~TrackedProcessor() override { destroyed = true; }
    bool& destroyed;
};
} // namespace

TEST (GraphNodes, IdsAreAllocatedInOrderAndFollowExplicitIds)
{
    GraphFixture f;
    EXPECT_EQ (f.addNew<GainProcessor>(), 1u);
    EXPECT_EQ (f.addNew<GainProcessor>(), 2u);
    // An explicit id moves the counter up with it, so the next automatic id is 11 and not 3.
    EXPECT_EQ (f.add (std::make_unique<GainProcessor>(), 10), 10u);
    EXPECT_EQ (f.addNew<GainProcessor>(), 11u);
    EXPECT_EQ (f.graph.getLastNodeId(), 11u);
}

TEST (GraphNodes, DuplicateIdOrProcessorIsRefusedAndGraphUnchanged)
{
    GraphFixture f;
    auto first = f.graph.addNode (std::make_unique<GainProcessor>());
    ASSERT_NE (first, nullptr);

    // The first node has id 1, so this asks for an id already in use.
    EXPECT_EQ (f.graph.addNode (std::make_unique<GainProcessor>(), first->nodeId), nullptr);

    // Handing over a processor that a node already owns must not take it away.
    std::unique_ptr<juce::AudioProcessor> alias (first->getProcessor());
    // For the length of this call two owners hold one processor. The refusal has to let go of the
    // pointer without deleting it, or the node would be left with a dangling one.
    EXPECT_EQ (f.graph.addNode (std::move (alias)), nullptr);
    EXPECT_EQ (f.graph.getNumNodes(), 1);
    EXPECT_NE (first->getProcessor(), nullptr);

    // The refused allocations consumed id 2; the next one is 3.
    EXPECT_EQ (f.addNew<GainProcessor>(), 3u);
}

TEST (GraphNodes, IdsReservedForSlotStatesAreRefused)
{
    GraphFixture f;
    for (const NodeId reserved : {anonymousSlotId, emptySlotId, freeSlotId, NodeId (0xFFFFFFFF)})
        EXPECT_EQ (f.graph.addNode (std::make_unique<GainProcessor>(), reserved), nullptr) << reserved;
    // The id just below anonymousSlotId is the highest a node can have.
    EXPECT_EQ (f.add (std::make_unique<GainProcessor>(), anonymousSlotId - 1), anonymousSlotId - 1);
    EXPECT_EQ (f.graph.getNumNodes(), 1);
}

struct TopIdCase
{
    std::vector<NodeId> idsInUse; // the last one is the highest
    std::vector<NodeId> nextIds;  // what the following additions get, in order
};

class IdsAfterTheTopId : public ::testing::TestWithParam<TopIdCase>
{
};

// A file may carry a uid right below the reserved range; later additions must still work.
TEST_P (IdsAfterTheTopId, AdditionsTakeTheLowestFreeIds)
{
    // Once the highest usable id is taken, the counter has nowhere to go and additions fill gaps
    // from below. With 2, 4 and the two top ids in use, the next three get 1, 3 and 5.
    GraphFixture f;
    for (auto id : GetParam().idsInUse)
        ASSERT_EQ (f.add (std::make_unique<GainProcessor>(), id), id);

    for (auto expected : GetParam().nextIds)
        EXPECT_EQ (f.addNew<GainProcessor>(), expected);
    EXPECT_EQ (f.graph.getNumNodes(), (int) (GetParam().idsInUse.size() + GetParam().nextIds.size()));
    // Filling gaps must not pull the last id down to the small ids just handed out.
    EXPECT_EQ (f.graph.getLastNodeId(), GetParam().idsInUse.back()) << "the highest id accepted stays";
}

INSTANTIATE_TEST_SUITE_P (GraphNodes, IdsAfterTheTopId,
                          ::testing::Values (TopIdCase{{anonymousSlotId - 1}, {1, 2, 3}}, TopIdCase{{2147483644}, {1}},
                                             TopIdCase{{1, 2, anonymousSlotId - 1}, {3, 4}},
                                             TopIdCase{{2, 4, anonymousSlotId - 2, anonymousSlotId - 1}, {1, 3, 5}}));

TEST (GraphNodes, AProcessorANodeOwnsIsNeverDestroyedByARefusal)
{
    // Each id would be refused on its own; the processor must still stay with
    // its node rather than be destroyed by the refusal.
    for (const NodeId id : {NodeId (0), NodeId (1), NodeId (7), anonymousSlotId, freeSlotId})
    {
        // A new graph for each id, so the owner is node 1 every time. Id 1 is thus a duplicate and
        // the slot ids are reserved, while 0 and 7 are free to use: there the refusal rests on the
        // processor alone.
        GraphFixture f;
        bool destroyed = false;
        auto owner = f.graph.addNode (std::make_unique<TrackedProcessor> (destroyed));
        ASSERT_NE (owner, nullptr);

        std::unique_ptr<juce::AudioProcessor> alias (owner->getProcessor());
        EXPECT_EQ (f.graph.addNode (std::move (alias), id), nullptr) << id;
        EXPECT_FALSE (destroyed) << id;
        EXPECT_EQ (f.graph.getNumNodes(), 1) << id;
        // Calls into the processor through the node, so the object itself is used and not just its
        // pointer compared.
        EXPECT_EQ (owner->getProcessor()->getName(), "Gain") << id;
    }
}

TEST (GraphNodes, PropertiesAreWrittenOnlyThroughTheNode)
{
    // "bypass" reaches the audio thread only through setProperty: the set
    // itself must not be writable from outside.
    using Properties = decltype (std::declval<Graph::Node&>().properties);
    // decltype of a member access gives the member's declared type. The reference is stripped
    // first because is_const is false for any reference, even one to const.
    static_assert (std::is_const_v<std::remove_reference_t<Properties>>);

    GraphFixture f;
    auto node = f.graph.addNode (std::make_unique<GainProcessor>());
    node->setProperty ("bypass", true);
    EXPECT_TRUE ((bool) node->properties["bypass"]);
    EXPECT_TRUE (node->isBypassed());
    node->setProperty ("bypass", false);
    EXPECT_FALSE (node->isBypassed());
}

TEST (GraphNodes, TheGraphIsNeverAddedToItself)
{
    auto graph = std::make_unique<Graph>();
    // Taken before the move, since the unique_ptr is empty afterwards and the test still needs the
    // graph.
    auto* raw = graph.get();
    EXPECT_EQ (raw->addNode (std::move (graph)), nullptr);
    EXPECT_EQ (raw->getNumNodes(), 0);
    // The refusal gave up ownership without deleting the graph, so the test has to delete it.
    delete raw;
}

TEST (GraphNodes, RemovedNodeLivesWhileReferencedAndIsNotReleased)
{
    GraphFixture f;
    bool destroyed = false;
    auto id = f.add (std::make_unique<TrackedProcessor> (destroyed));
    f.prepare();
    // A plain pointer that holds no reference; it stays valid only while the graph or removed
    // keeps the node, and is not used after removed is cleared.
    auto* p = f.processorOf<TrackedProcessor> (id);
    ASSERT_EQ (p->prepareCount, 1);

    auto removed = f.graph.removeNode (id);
    ASSERT_NE (removed, nullptr);
    EXPECT_EQ (f.graph.findNode (id), nullptr);
    EXPECT_FALSE (destroyed);
    // Removal takes the node out of the graph without calling releaseResources on its processor;
    // destruction follows when the last reference goes.
    EXPECT_EQ (p->releaseCount, 0);

    removed = nullptr;
    EXPECT_TRUE (destroyed);
    EXPECT_EQ (f.graph.removeNode (id), nullptr);
}

TEST (GraphConnections, RulesOfCanConnect)
{
    GraphFixture f;
    const auto gainA = f.addNew<GainProcessor>();
    const auto gainB = f.addNew<GainProcessor>();
    const auto producer = f.addNew<MidiProducer>();
    const auto consumer = f.addNew<MidiConsumer>();
    // The one connection in place, needed by the two "already connected" rows. The gains have
    // channels 0 and 1, so channel 2 in the table is the first one out of range.
    ASSERT_TRUE (f.connect (gainA, 0, gainB, 0));

    struct Case
    {
        const char* what;
        Connection connection;
        bool expected;
    };
    const Case cases[] = {
        {"audio to audio", {{gainA, 1}, {gainB, 1}}, true},
        {"node to itself", {{gainA, 0}, {gainA, 1}}, false},
        {"negative channel", {{gainA, -1}, {gainB, 1}}, false},
        {"audio to MIDI", {{gainA, 0}, {consumer, midiChannel}}, false},
        {"source channel = channel count", {{gainA, 2}, {gainB, 0}}, false},
        {"destination channel = channel count", {{gainA, 0}, {gainB, 2}}, false},
        {"MIDI from a non-producer", {{gainA, midiChannel}, {consumer, midiChannel}}, false},
        {"MIDI into a non-acceptor", {{producer, midiChannel}, {gainA, midiChannel}}, false},
        {"MIDI producer to consumer", {{producer, midiChannel}, {consumer, midiChannel}}, true},
        {"already connected", {{gainA, 0}, {gainB, 0}}, false},
        {"already connected, other volume", {{gainA, 0}, {gainB, 0}, 0.5f}, false},
        {"missing node", {{99, 0}, {gainB, 0}}, false},
    };
    for (auto& c : cases)
        EXPECT_EQ (f.graph.canConnect (c.connection), c.expected) << c.what;

    // The volume is no part of a connection's identity: adding the same ends with another volume
    // is refused and does not update the existing connection.
    EXPECT_FALSE (f.graph.addConnection ({{gainA, 0}, {gainB, 0}, 0.5f}));
}

TEST (GraphConnections, VolumeIsStoredButListedAsOne)
{
    GraphFixture f;
    const auto a = f.addNew<GainProcessor>();
    const auto b = f.addNew<GainProcessor>();
    ASSERT_TRUE (f.connect (a, 0, b, 1, 0.5f));

    const auto listed = f.graph.getConnections();
    ASSERT_EQ (listed.size(), 1u);
    // The list reports 1 whatever is stored; the real gain has to be asked for with
    // getConnectionVolume, which answers -1 when the connection or one of its nodes does not
    // exist.
    EXPECT_EQ (listed[0].volume, 1.0f);
    EXPECT_EQ (f.graph.getConnectionVolume ({a, 0}, {b, 1}), 0.5f);
    EXPECT_EQ (f.graph.getConnectionVolume ({a, 1}, {b, 1}), -1.0f);
    EXPECT_EQ (f.graph.getConnectionVolume ({a, 0}, {99, 1}), -1.0f);

    // Removal ignores the volume passed in.
    EXPECT_TRUE (f.graph.removeConnection ({{a, 0}, {b, 1}, 0.25f}));
    EXPECT_TRUE (f.graph.getConnections().empty());
    EXPECT_FALSE (f.graph.removeConnection ({{a, 0}, {b, 1}}));
}

TEST (GraphConnections, ListedSortedBySourceThenDestinationThenChannels)
{
    GraphFixture f;
    const auto a = f.addNew<GainProcessor>();
    const auto b = f.addNew<GainProcessor>();
    const auto c = f.addNew<GainProcessor>();
    // Added out of order on purpose. Node ids decide before channels, so both lines from a to b
    // precede those from a to c, and between the same two nodes the source channel decides: 0 to 1
    // comes before 1 to 0.
    f.connect (b, 1, c, 0);
    f.connect (a, 1, c, 0);
    f.connect (a, 0, c, 1);
    f.connect (a, 1, b, 0);
    f.connect (a, 0, b, 1);

    const std::vector<Connection> expected{
        {{a, 0}, {b, 1}}, {{a, 1}, {b, 0}}, {{a, 0}, {c, 1}}, {{a, 1}, {c, 0}}, {{b, 1}, {c, 0}},
    };
    EXPECT_EQ (f.graph.getConnections(), expected);
}

TEST (GraphConnections, CyclesAreAccepted)
{
    GraphFixture f;
    const auto a = f.addNew<GainProcessor>();
    const auto b = f.addNew<GainProcessor>();
    EXPECT_TRUE (f.connect (a, 0, b, 0));
    EXPECT_TRUE (f.connect (b, 0, a, 0));
    // A node feeds into itself when a path leads back to it, here by way of b.
    EXPECT_TRUE (f.graph.feedsInto (a, a));
}

TEST (GraphConnections, DisconnectNodeReportsAndSignalsOnlyWhenSomethingWent)
{
    GraphFixture f;
    const auto a = f.addNew<GainProcessor>();
    const auto b = f.addNew<GainProcessor>();
    const auto lonely = f.addNew<GainProcessor>();
    f.connectStereo (a, b);
    pumpMessages();

    ChangeCounter changes (f.graph);
    EXPECT_FALSE (f.graph.disconnectNode (lonely));
    pumpMessages();
    EXPECT_EQ (changes.count, 0);

    EXPECT_TRUE (f.graph.disconnectNode (b));
    pumpMessages();
    // Two connections went, but the listener hears of the edit once.
    EXPECT_EQ (changes.count, 1);
    EXPECT_TRUE (f.graph.getConnections().empty());
    EXPECT_TRUE (f.graph.findNode (a)->getOutputs().empty());
}

TEST (GraphConnections, RemovingANodeRemovesItsConnections)
{
    GraphFixture f;
    const auto a = f.addNew<GainProcessor>();
    const auto b = f.addNew<GainProcessor>();
    const auto c = f.addNew<GainProcessor>();
    f.connectStereo (a, b);
    f.connectStereo (b, c);
    // Both neighbours keep their own record of the connection, so a's outputs and c's inputs must
    // be cleaned up along with the node.
    f.graph.removeNode (b);
    EXPECT_TRUE (f.graph.getConnections().empty());
    EXPECT_TRUE (f.graph.findNode (a)->getOutputs().empty());
    EXPECT_TRUE (f.graph.findNode (c)->getInputs().empty());
}

TEST (GraphConnections, ShrinkingOutputRemovesConnectionsIntoTheLostChannel)
{
    GraphFixture f (2, 2);
    const auto in = f.addIO (IO::AudioInput);
    const auto out = f.addIO (IO::AudioOutput);
    f.connectStereo (in, out);
    f.prepare();

    f.graph.releaseResources();
    f.graph.setPlayConfigDetails (2, 1, 48000.0, 512);
    f.prepare(); // re-attaches the I/O nodes with the new counts

    // The output node now takes one channel, but the connection into its channel 1 is still there:
    // preparing does not drop it, removeIllegalConnections does. Its result says whether anything
    // was removed, hence false the second time.
    EXPECT_EQ (f.graph.findNode (out)->getProcessor()->getTotalNumInputChannels(), 1);
    EXPECT_TRUE (f.graph.removeIllegalConnections());
    const std::vector<Connection> expected{{{in, 0}, {out, 0}}};
    EXPECT_EQ (f.graph.getConnections(), expected);
    EXPECT_FALSE (f.graph.removeIllegalConnections());
}

TEST (GraphSignals, RefusedEditsSendNoChangeMessage)
{
    GraphFixture f;
    const auto a = f.addNew<GainProcessor>();
    pumpMessages();
    ChangeCounter changes (f.graph);

    // Four refusals in a row: an id in use, a node connected to itself, a connection that does not
    // exist and a node that does not exist.
    f.graph.addNode (std::make_unique<GainProcessor>(), a);
    f.connect (a, 0, a, 1);
    f.graph.removeConnection ({{a, 0}, {5, 0}});
    f.graph.removeNode (42);
    pumpMessages();
    EXPECT_EQ (changes.count, 0);

    // An accepted edit as the counterpart, proving that the counter is listening and the zero
    // above means something.
    f.addNew<GainProcessor>();
    pumpMessages();
    EXPECT_EQ (changes.count, 1);
}

TEST (GraphSignals, EditsWhilePreparedRebuildAtOnceAndUnpreparedDoNot)
{
    GraphFixture f;
    const auto a = f.addNew<GainProcessor>();
    EXPECT_EQ (f.graph.getSequence<float>(), nullptr);

    f.prepare();
    ASSERT_TRUE (f.graph.isGraphPrepared());
    EXPECT_EQ (countProcessOps (f.graph), 1);

    f.addNew<GainProcessor>();
    // Read without pumping messages, so the build must have happened before addNode returned.
    EXPECT_EQ (countProcessOps (f.graph), 2); // inside the edit
    // The rebuild prepares the added node only; preparing a again would disturb a processor that
    // is already playing.
    EXPECT_EQ (f.processorOf<GainProcessor> (a)->prepareCount, 1);

    f.graph.releaseResources();
    EXPECT_FALSE (f.graph.isGraphPrepared());
    EXPECT_EQ (f.processorOf<GainProcessor> (a)->releaseCount, 1);
    f.addNew<GainProcessor>();
    // The graph holds three nodes by now, but the last program built stays readable after the
    // release and still has two process ops.
    EXPECT_EQ (countProcessOps (f.graph), 2); // nothing rebuilt
}

TEST (GraphSignals, EditsUnderADeferralCostOneRebuildWhenItEnds)
{
    GraphFixture f;
    const auto in = f.addIO (IO::AudioInput);
    const auto out = f.addIO (IO::AudioOutput);
    f.prepare();
    const int rebuildsBefore = f.graph.getNumRebuilds();
    ASSERT_EQ (countProcessOps (f.graph), 2);

    {
        const Graph::ScopedRebuildDeferral outer (f.graph);
        // Builds a single chain from the input through 20 gains to the output, moving previous
        // along. With the two I/O nodes that makes the 22 process ops expected after the outer
        // deferral.
        NodeId previous = in;
        for (int i = 0; i < 20; ++i)
        {
            const auto gain = f.addNew<GainProcessor>();
            f.connectStereo (previous, gain);
            previous = gain;
        }
        {
            const Graph::ScopedRebuildDeferral inner (f.graph);
            f.connectStereo (previous, out);
        }
        EXPECT_EQ (f.graph.getNumRebuilds(), rebuildsBefore) << "an inner deferral ending rebuilds nothing";
        EXPECT_EQ (countProcessOps (f.graph), 2) << "the old program plays on meanwhile";
    }
    EXPECT_EQ (f.graph.getNumRebuilds(), rebuildsBefore + 1);
    EXPECT_EQ (countProcessOps (f.graph), 22);

    {
        // A deferral only builds at its end if an edit asked for it in the meantime.
        const Graph::ScopedRebuildDeferral nothingChanged (f.graph);
    }
    EXPECT_EQ (f.graph.getNumRebuilds(), rebuildsBefore + 1);

    f.graph.releaseResources();
    {
        const Graph::ScopedRebuildDeferral whileReleased (f.graph);
        f.addNew<GainProcessor>();
    }
    EXPECT_EQ (f.graph.getNumRebuilds(), rebuildsBefore + 1) << "a graph that is not prepared is not built";
}

TEST (GraphSignals, ClearKeepsTheIdCounter)
{
    GraphFixture f;
    f.addNew<GainProcessor>();
    f.addNew<GainProcessor>();
    f.graph.clear();
    EXPECT_EQ (f.graph.getNumNodes(), 0);
    // Clearing does not start ids from 1 again, so an id remembered from before cannot come to
    // mean one of the nodes added next.
    EXPECT_EQ (f.addNew<GainProcessor>(), 3u);
}
TEST (GraphNodes, ANodeAddedToAnOfflineGraphIsToldItRendersOffline)
{
    Graph graph;
    auto before = graph.addNode (std::make_unique<GainProcessor>());
    // The setting has to reach processors in both ways: passed on to the nodes already present,
    // and applied to each node added while it is on. Switching it off below is checked for both
    // ways too.
    graph.setNonRealtime (true);
    auto after = graph.addNode (std::make_unique<GainProcessor>());

    EXPECT_TRUE (before->getProcessor()->isNonRealtime());
    EXPECT_TRUE (after->getProcessor()->isNonRealtime());

    graph.setNonRealtime (false);
    auto live = graph.addNode (std::make_unique<GainProcessor>());
    EXPECT_FALSE (after->getProcessor()->isNonRealtime());
    EXPECT_FALSE (live->getProcessor()->isNonRealtime());
}

} // namespace tevalon::test
