/*
 * Builds the audio graphs that the benchmarks time and keeps the list of cleanups to run at the
 * end. The builders share one pattern: a new graph gets its channel counts, then the input node,
 * then processors joined to what came before, and last the output node. They return the graph
 * unprepared, so prepareGraph has to follow before it plays. The processor factories stand apart
 * from the builders, which lets the hand-written loops make the same processors from the same
 * shape.
 */
#include "GraphShapes.h"

#include "graph/AudioGraphIOProcessor.h"
#include "tests/support/TestProcessors.h"

#include <cstdlib>
#include <vector>

namespace tevalon::bench
{
namespace
{
using IO = AudioProcessorGraph::AudioGraphIOProcessor;
constexpr double sampleRate = 48000.0;

std::unique_ptr<AudioProcessorGraph> makeGraph (int numChannels)
{
    auto graph = std::make_unique<AudioProcessorGraph>();
    // The I/O nodes take their channel counts from the graph when they are added.
    graph->setPlayConfigDetails (numChannels, numChannels, sampleRate, 256);
    return graph;
}

NodeId addNode (AudioProcessorGraph& graph, std::unique_ptr<juce::AudioProcessor> processor)
{
    auto node = graph.addNode (std::move (processor));
    jassert (node != nullptr);
    return node->nodeId;
}

NodeId addIO (AudioProcessorGraph& graph, IO::IOKind kind)
{
    return addNode (graph, std::make_unique<IO> (kind));
}

// Joins channel c of the source to channel c of the destination, one connection per channel with
// the same volume. A refused connection shows up only through the assertion, in debug builds.
void connect (AudioProcessorGraph& graph, NodeId source, NodeId destination, int numChannels, float volume = 1.0f)
{
    for (int c = 0; c < numChannels; ++c)
    {
        [[maybe_unused]] const bool added = graph.addConnection ({{source, c}, {destination, c}, volume});
        jassert (added);
    }
}

/** Connects every node that feeds nothing yet into the output node. */
void connectLooseEndsTo (AudioProcessorGraph& graph, NodeId output, NodeId input)
{
    // The ids are gathered before anything is connected, because a new connection gives a node an
    // output and so changes what this loop tests.
    std::vector<NodeId> looseEnds;
    for (auto& node : graph.getNodes())
        if (node->nodeId != output && node->nodeId != input && node->getOutputs().empty())
            looseEnds.push_back (node->nodeId);

    for (auto id : looseEnds)
        connect (graph, id, output, 1, 0.5f);
}

constexpr int rebuildWidth = 8;
constexpr int rebuildDelayEvery = 64;

std::unique_ptr<juce::AudioProcessor> makeRebuildLatticeNode (int index)
{
    // Indices 32, 96, 160 and so on become 16-sample delays. Since 64 is a multiple of the width
    // 8, they land in column 0: index 32 is layer 4, column 0.
    if (index % rebuildDelayEvery == rebuildDelayEvery / 2)
        return std::make_unique<test::DelayProcessor> (16, 1);
    return std::make_unique<test::GainProcessor> (0.9f, 1);
}
} // namespace

int LatticeShape::latencyOf (int layer, int column) const noexcept
{
    struct LatentNode
    {
        int layer, column, latency;
    };
    // Positions beyond the shape's size are never looked up, so a smaller lattice has fewer
    // delays: at width 8, a depth of 4 keeps only the one at layer 2, column 3.
    static constexpr LatentNode latent[] = {{2, 3, 24}, {4, 6, 40}, {5, 1, 7}};

    for (auto& n : latent)
        if (n.layer == layer && n.column == column)
            return n.latency;
    return 0;
}

std::unique_ptr<juce::AudioProcessor> makeChainProcessor (const ChainShape& shape, int stage)
{
    return std::make_unique<test::GainProcessor> (shape.nodeGain (stage), renderChannels);
}

std::unique_ptr<juce::AudioProcessor> makeLatticeProcessor (const LatticeShape& shape, int layer, int column)
{
    // A latent position becomes a pure delay and its nodeGain goes unused; HandNode's plain loops
    // follow the same rule.
    if (const int latency = shape.latencyOf (layer, column); latency > 0)
        return std::make_unique<test::DelayProcessor> (latency, renderChannels);
    return std::make_unique<test::GainProcessor> (shape.nodeGain (layer, column), renderChannels);
}

//==============================================================================
std::unique_ptr<AudioProcessorGraph> makeChainGraph (const ChainShape& shape)
{
    auto graph = makeGraph (renderChannels);
    const auto input = addIO (*graph, IO::AudioInput);

    // The tail of the chain so far. It starts at the input node, so a length of 0 joins input and
    // output directly.
    auto previous = input;
    for (int stage = 0; stage < shape.length; ++stage)
    {
        const auto node = addNode (*graph, makeChainProcessor (shape, stage));
        connect (*graph, previous, node, renderChannels);
        previous = node;
    }

    connect (*graph, previous, addIO (*graph, IO::AudioOutput), renderChannels);
    return graph;
}

std::unique_ptr<AudioProcessorGraph> makeLatticeGraph (const LatticeShape& shape)
{
    auto graph = makeGraph (renderChannels);
    const auto input = addIO (*graph, IO::AudioInput);

    std::vector<NodeId> previous, current;
    for (int layer = 0; layer < shape.depth; ++layer)
    {
        current.clear();
        for (int column = 0; column < shape.width; ++column)
            current.push_back (addNode (*graph, makeLatticeProcessor (shape, layer, column)));

        for (int column = 0; column < shape.width; ++column)
        {
            if (layer == 0)
            {
                connect (*graph, input, current[(size_t) column], renderChannels, shape.inputVolume (column));
                continue;
            }
            const auto same = previous[(size_t) shape.sameColumnSource (column)];
            const auto next = previous[(size_t) shape.nextColumnSource (column)];
            connect (*graph, same, current[(size_t) column], renderChannels, shape.sameColumnVolume (layer, column));
            connect (*graph, next, current[(size_t) column], renderChannels, shape.nextColumnVolume (layer, column));
        }
        // The layer just built becomes the source of the next one. After the last pass it is what
        // the output node mixes, so the depth must be at least 1.
        std::swap (previous, current);
    }

    const auto output = addIO (*graph, IO::AudioOutput);
    for (int column = 0; column < shape.width; ++column)
        connect (*graph, previous[(size_t) column], output, renderChannels, shape.outputVolume (column));
    return graph;
}

//==============================================================================
std::unique_ptr<AudioProcessorGraph> makeRebuildChain (int numNodes)
{
    auto graph = makeGraph (1);
    const auto input = addIO (*graph, IO::AudioInput);

    auto previous = input;
    for (int i = 0; i < numNodes; ++i)
    {
        const auto node = addNode (*graph, std::make_unique<test::GainProcessor> (0.9f, 1));
        connect (*graph, previous, node, 1);
        previous = node;
    }

    connect (*graph, previous, addIO (*graph, IO::AudioOutput), 1);
    return graph;
}

std::unique_ptr<AudioProcessorGraph> makeRebuildLattice (int numNodes)
{
    auto graph = makeGraph (1);
    const auto input = addIO (*graph, IO::AudioInput);

    std::vector<NodeId> nodes;
    for (int i = 0; i < numNodes; ++i)
    {
        const auto node = addNode (*graph, makeRebuildLatticeNode (i));
        nodes.push_back (node);

        const int layer = i / rebuildWidth, column = i % rebuildWidth;
        if (layer == 0)
        {
            connect (*graph, input, node, 1, 0.8f);
            continue;
        }
        // Index of the first node one layer up. For i = 15 (layer 1, column 7) this is 0, and the
        // sources are nodes 7 and 0. Both exist already, as that layer has lower indices than i.
        const int above = (layer - 1) * rebuildWidth;
        connect (*graph, nodes[(size_t) (above + column)], node, 1, 0.6f);
        connect (*graph, nodes[(size_t) (above + (column + 1) % rebuildWidth)], node, 1, 0.35f);
    }

    const auto output = addIO (*graph, IO::AudioOutput);
    // The last layer may be partly filled, so the ends are searched for, not computed. With 10
    // nodes, 8 and 9 read nodes 0 to 2, which leaves 3 to 9 to feed the output.
    connectLooseEndsTo (*graph, output, input);
    return graph;
}

void prepareGraph (AudioProcessorGraph& graph, int blockSize)
{
    // The channel counts are read back and passed on unchanged, so this replaces only the rate and
    // the block size given at creation.
    const int ins = graph.getTotalNumInputChannels(), outs = graph.getTotalNumOutputChannels();
    graph.setPlayConfigDetails (ins, outs, sampleRate, blockSize);
    graph.prepareToPlay (sampleRate, blockSize);
}

void useFixedIterationsIfAsked (benchmark::internal::Benchmark* b)
{
    if (const auto* fixed = std::getenv ("TEVALON_BENCH_ITERATIONS"))
        b->Iterations (std::atoll (fixed));
}

namespace
{
std::vector<std::function<void()>>& releases()
{
    // Created on the first call, so registering does not depend on the order in which static
    // objects of different files are initialised.
    static std::vector<std::function<void()>> list;
    return list;
}
} // namespace

// The benchmarks' callbacks capture references to entries of static maps; whatever a callback
// refers to must still exist when releaseRegistered runs.
void registerForRelease (std::function<void()> release)
{
    releases().push_back (std::move (release));
}

void releaseRegistered()
{
    // Callbacks run in the order of registration and must not register another, since growing the
    // vector would invalidate this loop. Clearing the list afterwards makes a second call do
    // nothing.
    for (auto& release : releases())
        release();
    releases().clear();
}
} // namespace tevalon::bench
