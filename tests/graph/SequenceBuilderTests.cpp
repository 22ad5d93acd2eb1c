// The program a graph compiles into: op lists, slots, latency, node order, and
// the fast builder checked against the literal one.
#include "GraphFixtures.h"
#include "ReferencePolicy.h"

#include <random>

namespace tevalon::test
{
namespace
{
using Ops = std::vector<std::string>;

// Reads the float program the graph holds, so the graph has to be prepared first. Comparing the
// whole list as text pins the order of the ops as well as their operands.
Ops opsOf (const Graph& graph)
{
    return graph.getSequence<float>()->describeOps();
}

/** Any channel shape, latency and MIDI role, for builder tests. */
struct ShapeProcessor : TestProcessorBase
{
    ShapeProcessor (int ins, int outs, int latency = 0, bool midiIn = false, bool midiOut = false)
        : TestProcessorBase (ins, outs, "Shape"), accepts (midiIn), produces (midiOut)
    {
        // Set in the constructor so that the latency is already known when the node joins a graph.
        setLatencySamples (latency);
    }
    bool acceptsMidi() const override { return accepts; }
    bool producesMidi() const override { return produces; }
    bool accepts, produces;
};

// The input is added before the output, which makes them nodes 1 and 2. The expected op strings
// rely on those ids, so a node added ahead of them would break the comparisons.
struct InOutGraph : GraphFixture
{
    InOutGraph()
    {
        in = addIO (IO::AudioInput);
        out = addIO (IO::AudioOutput);
    }
    NodeId in = 0, out = 0;
};
} // namespace

TEST (SequenceBuilder, EmptyGraphHasEmptyProgramWithOneSlotEach)
{
    GraphFixture f;
    f.prepare();
    auto* sequence = f.graph.getSequence<float>();
    EXPECT_TRUE (sequence->getOps().empty());
    // The silent slot 0 is counted even when nothing uses it, so neither count falls to zero.
    EXPECT_EQ (sequence->getNumAudioSlots(), 1);
    EXPECT_EQ (sequence->getNumMidiSlots(), 1);
}

TEST (SequenceBuilder, InputToOutputIsTwoProcessOpsSharingSlots)
{
    InOutGraph f;
    f.connectStereo (f.in, f.out);
    f.prepare();
    // An op names the node, the slot of each channel, the number of map entries and the MIDI slot.
    // The output reads slots 1 and 2, where the input left its samples, so no copy is needed.
    EXPECT_EQ (opsOf (f.graph), (Ops{"process 1 [1 2] 2 midi 1", "process 2 [1 2] 2 midi 1"}));
}

TEST (SequenceBuilder, GainOpOnlyForVolumesOtherThanOneAndNotNegative)
{
    struct Case
    {
        float volume;
        Ops expected;
    };
    const Case cases[] = {
        {0.5f, {"process 1 [1 2] 2 midi 1", "gain 1 0.5", "process 2 [1 2] 2 midi 1"}},
        {0.0f, {"process 1 [1 2] 2 midi 1", "gain 1 0", "process 2 [1 2] 2 midi 1"}},
        {1.0f, {"process 1 [1 2] 2 midi 1", "process 2 [1 2] 2 midi 1"}},
        {-1.0f, {"process 1 [1 2] 2 midi 1", "process 2 [1 2] 2 midi 1"}},
    };
    for (auto& c : cases)
    {
        InOutGraph f;
        // Only channel 0 carries the volume, so the gain acts on slot 1 and slot 2 stays
        // untouched. A volume of 0 still needs its op to silence the slot, while 1 and the
        // negative value add none.
        f.connect (f.in, 0, f.out, 0, c.volume);
        f.connect (f.in, 1, f.out, 1);
        f.prepare();
        EXPECT_EQ (opsOf (f.graph), c.expected) << "volume " << c.volume;
    }
}

TEST (SequenceBuilder, ParallelPathIsDelayedByTheLatencyOfTheOther)
{
    InOutGraph f;
    const auto latent = f.add (std::make_unique<ShapeProcessor> (2, 2, 100));
    f.connect (f.in, 0, latent, 0);
    f.connect (latent, 0, f.out, 0);
    // Channel 1 skips the latent node and would reach the output 100 samples ahead of channel 0.
    // Its slot 2 is therefore the one to be held back.
    f.connect (f.in, 1, f.out, 1);
    f.prepare();

    const auto ops = opsOf (f.graph);
    // Searching backwards from position 0 can match only at the start of the string, which makes
    // this a prefix test.
    const auto delays = std::count_if (ops.begin(), ops.end(), [] (auto& op) { return op.rfind ("delay", 0) == 0; });
    EXPECT_EQ (delays, 1);
    EXPECT_NE (std::find (ops.begin(), ops.end(), "delay 2 100"), ops.end());
    EXPECT_EQ (f.graph.getLatencySamples(), 100);
}

TEST (SequenceBuilder, LatencyIsReportedAndFollowsRemoval)
{
    InOutGraph f;
    const auto latent = f.add (std::make_unique<ShapeProcessor> (2, 2, 64));
    f.connectStereo (f.in, latent);
    f.connectStereo (latent, f.out);
    f.prepare();
    EXPECT_EQ (f.graph.getLatencySamples(), 64);

    // No second prepare() follows, so the removal itself has to lead to the new latency.
    f.graph.removeNode (latent);
    EXPECT_EQ (f.graph.getLatencySamples(), 0);
}

TEST (SequenceBuilder, MidiOnlyNodeGetsOneEntryMapOnSlotZero)
{
    GraphFixture f;
    f.addNew<MidiProducer>();
    f.prepare();
    // With no audio channels the map is padded to a single entry on slot 0, and the count reads 1
    // rather than 0. The node's MIDI slot is emptied before the node runs.
    EXPECT_EQ (opsOf (f.graph), (Ops{"clearMidi 1", "process 1 [0] 1 midi 1"}));
}

TEST (SequenceBuilder, SourcesComeBeforeTheNodesTheyFeed)
{
    GraphFixture f;
    // The nodes are added against the signal flow, output first, so an order that merely followed
    // creation would fail.
    const auto out = f.addIO (IO::AudioOutput);
    const auto plugin = f.addNew<GainProcessor>();
    const auto in = f.addIO (IO::AudioInput);
    f.connectStereo (in, plugin);
    f.connectStereo (plugin, out);
    EXPECT_EQ (renderOrder (f.graph), (std::vector<NodeId>{in, plugin, out}));
    EXPECT_EQ (referenceRenderOrder (f.graph), (std::vector<NodeId>{in, plugin, out}));
}

TEST (SequenceBuilder, SlotsAreReusedSoCountFollowsWidthNotLength)
{
    InOutGraph f;
    auto previous = f.in;
    for (int i = 0; i < 50; ++i)
    {
        const auto gain = f.addNew<GainProcessor> (0.9f);
        // The 0.5 volume puts a gain on every link between nodes, so reuse has to hold with that
        // extra work in the chain too.
        f.connectStereo (previous, gain, 0.5f);
        previous = gain;
    }
    f.connectStereo (previous, f.out);
    f.prepare();
    // The silent slot and one stereo pair take three slots, leaving room for one more. Fresh slots
    // for each of the 50 stereo nodes would need over 100.
    EXPECT_LE (f.graph.getSequence<float>()->getNumAudioSlots(), 4);
}

TEST (SequenceBuilder, LinksToChannelsANodeNoLongerHasAreLeftOut)
{
    // A device restart shrinks the I/O nodes while every link stays. Both
    // builders must leave the dead links out, including the audio channel
    // equal to the new count, which must not be taken for the MIDI stream: an
    // input whose link is dead reads the silent slot 0.
    struct Case
    {
        int ins, outs;
        Ops expected;
    };
    // With 1 in and 2 out, the second link starts at source channel 1, which equals the new count,
    // so it is dropped and the output map becomes [1 0]. A node left with no channels still gets
    // the one-entry map [0].
    const Case cases[] = {
        {2, 2, {"process 1 [1 2] 2 midi 1", "process 2 [1 2] 2 midi 1"}},
        {1, 2, {"process 1 [1] 1 midi 1", "process 2 [1 0] 2 midi 1"}},
        {1, 1, {"process 1 [1] 1 midi 1", "process 2 [1] 1 midi 1"}},
        {0, 2, {"process 1 [0] 1 midi 1", "process 2 [0 0] 2 midi 1"}},
        {2, 0, {"process 1 [1 2] 2 midi 1", "process 2 [0] 1 midi 1"}},
        {0, 0, {"process 1 [0] 1 midi 1", "process 2 [0] 1 midi 1"}},
    };
    for (auto& c : cases)
    {
        InOutGraph f;
        f.connectStereo (f.in, f.out);
        // The channel counts change only after connecting, so both links were valid when they were
        // made.
        f.graph.setPlayConfigDetails (c.ins, c.outs, 48000.0, f.block);
        f.prepare();
        EXPECT_EQ (opsOf (f.graph), c.expected) << c.ins << " in, " << c.outs << " out";

        GraphRenderSequence<float> reference;
        buildReferenceSequence (f.graph, reference);
        EXPECT_EQ (reference.describeOps(), c.expected) << c.ins << " in, " << c.outs << " out";
        // Dead links are left out of the program but stay in the graph.
        EXPECT_EQ (f.graph.getConnections().size(), 2u);
    }
}

//==============================================================================
// Random graphs, cycles included: the fast builder must emit exactly what the
// literal one does.
namespace
{
// All choices come from one seeded generator, so a failing seed rebuilds its graph in the same
// build. An added or removed draw changes everything drawn after it. Another standard library may
// map the same seed to other values.
struct RandomGraph
{
    explicit RandomGraph (unsigned seed) : rng (seed) {}

    // Both bounds are inclusive, and lo must not exceed hi.
    int pick (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); }

    void fill (Graph& graph)
    {
        graph.setPlayConfigDetails (2, 2, 48000.0, 64);
        // At least one node is needed, because addRandomConnection() picks indices up to the node
        // count less one.
        const int numNodes = pick (1, 12);
        for (int i = 0; i < numNodes; ++i)
            addRandomNode (graph);

        const int numConnections = pick (0, numNodes * 3);
        for (int i = 0; i < numConnections; ++i)
            addRandomConnection (graph);

        // As a device does when ports are re-patched: channels go while links
        // to them remain.
        if (pick (0, 2) == 0)
            shrinkSomeNodes (graph);
    }

    void shrinkSomeNodes (Graph& graph)
    {
        for (auto& node : graph.getNodes())
        {
            auto* shape = dynamic_cast<ShapeProcessor*> (node->getProcessor());
            // I/O nodes are skipped before a number is drawn, and about half of the shape nodes
            // keep their channels.
            if (shape == nullptr || pick (0, 1) == 0)
                continue;
            // The current counts are the upper bounds, so a node can lose channels or keep them
            // but never gain any.
            shape->setPlayConfigDetails (pick (0, shape->getTotalNumInputChannels()),
                                         pick (0, shape->getTotalNumOutputChannels()), 48000.0, 64);
        }
    }

    void addRandomNode (Graph& graph)
    {
        std::unique_ptr<juce::AudioProcessor> p;
        switch (pick (0, 5))
        {
            case 0: p = std::make_unique<IO> (IO::AudioInput); break;
            case 1: p = std::make_unique<IO> (IO::AudioOutput); break;
            case 2: p = std::make_unique<IO> (pick (0, 1) ? IO::MidiInput : IO::MidiOutput); break;
            default:
                // Half of the draws end here, giving 0 to 3 channels each way. About one in three
                // of these nodes has a latency, from 1 to 300 samples.
                p = std::make_unique<ShapeProcessor> (pick (0, 3), pick (0, 3), pick (0, 2) == 0 ? pick (1, 300) : 0,
                                                      pick (0, 1) == 1, pick (0, 1) == 1);
        }
        auto node = graph.addNode (std::move (p));
        // A quarter of the nodes get a send amount, in steps of 0.25 from 0 to 1.
        if (pick (0, 3) == 0)
            node->setProperty ("sendAmount", (double) pick (0, 4) / 4.0);
    }

    void addRandomConnection (Graph& graph)
    {
        auto& nodes = graph.getNodes();
        // Both ends are drawn independently, so a node may be linked to itself or back to one of
        // its sources.
        auto* src = nodes[(size_t) pick (0, (int) nodes.size() - 1)].get();
        auto* dst = nodes[(size_t) pick (0, (int) nodes.size() - 1)].get();
        const bool midi = pick (0, 4) == 0;
        const auto outs = src->getProcessor()->getTotalNumOutputChannels();
        const auto ins = dst->getProcessor()->getTotalNumInputChannels();
        const float volumes[] = {1.0f, 1.0f, 0.5f, 0.0f, -1.0f, 2.0f};
        // A node without channels would give an upper bound of -1, so the bound is raised to 0 and
        // the link asks for a channel that does not exist. The result is ignored, as a link need
        // not be accepted.
        graph.addConnection ({{src->nodeId, midi ? midiChannel : pick (0, juce::jmax (0, outs - 1))},
                              {dst->nodeId, midi ? midiChannel : pick (0, juce::jmax (0, ins - 1))},
                              volumes[pick (0, 5)]});
    }

    std::mt19937 rng;
};

template <typename T> void expectSameProgram (Graph& graph, unsigned seed)
{
    GraphRenderSequence<T> fast, reference;
    buildSequence (graph, fast);
    // Read before the reference build, which can replace the latency the graph reports.
    const int fastLatency = graph.getLatencySamples();
    buildReferenceSequence (graph, reference);

    ASSERT_EQ (fast.describeOps(), reference.describeOps()) << "seed " << seed;
    EXPECT_EQ (fast.getNumAudioSlots(), reference.getNumAudioSlots()) << "seed " << seed;
    EXPECT_EQ (fast.getNumMidiSlots(), reference.getNumMidiSlots()) << "seed " << seed;
    EXPECT_EQ (fastLatency, graph.getLatencySamples()) << "seed " << seed;
}
} // namespace

TEST (SequenceBuilder, FastBuilderMatchesReferenceOnRandomGraphs)
{
    for (unsigned seed = 1; seed <= 3000; ++seed)
    {
        Graph graph;
        RandomGraph (seed).fill (graph);
        // Node order is compared first, so a difference in sorting shows up as such and not as a
        // long op list mismatch.
        ASSERT_EQ (renderOrder (graph), referenceRenderOrder (graph)) << "seed " << seed;
        expectSameProgram<float> (graph, seed);
        expectSameProgram<double> (graph, seed);
        // A failed ASSERT inside expectSameProgram() leaves only that function. Without this check
        // the loop would run on through the remaining seeds.
        if (HasFatalFailure())
            return;
    }
}
} // namespace tevalon::test
