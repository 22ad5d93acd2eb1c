// Render cost of the engine against the same arithmetic written out by hand.
//
// Each shape runs per block size through the graph's processBlock and through
// two hand-written loops that perform the same multiplies, adds and delays on
// buffers of the same size (NodeWork says how the two differ). Before timing,
// each hand loop and a graph are fed the same noise and must agree sample for
// sample, so a hand loop cannot be doing less work.

#include "GraphShapes.h"
#include "HandLoops.h"

#include "graph/AlignedChannels.h"
#include "graph/GraphRenderSequence.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using tevalon::AudioProcessorGraph;
using namespace tevalon::bench;

constexpr int checkBlocks = 16; // longer than the deepest latency at every block size
constexpr double allowedDifference = 1.0e-6;

std::unique_ptr<AudioProcessorGraph> makeGraphFor (const ChainShape& shape)
{
    return makeChainGraph (shape);
}
std::unique_ptr<AudioProcessorGraph> makeGraphFor (const LatticeShape& shape)
{
    return makeLatticeGraph (shape);
}
HandChain makeHandFor (const ChainShape& shape, NodeWork work, int blockSize)
{
    return HandChain (shape, work, blockSize);
}
HandLattice makeHandFor (const LatticeShape& shape, NodeWork work, int blockSize)
{
    return HandLattice (shape, work, blockSize);
}

/** A block buffer whose channels start on cache lines, as a device's do: with the
    framework's own layout, how many vector loads straddle two lines depends on the
    heap, and the figures of two runs could not be compared. */
struct BlockBuffer
{
    explicit BlockBuffer (int blockSize) { storage.allocate (buffer, renderChannels, blockSize); }

    tevalon::AlignedChannels<float> storage;
    juce::AudioBuffer<float> buffer;
};

void fillWithNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
}

// Kept out of line so that callgrind can count the instructions of exactly one block.
__attribute__ ((noinline)) void engineBlock (AudioProcessorGraph& graph, juce::AudioBuffer<float>& buffer,
                                             juce::MidiBuffer& midi)
{
    graph.processBlock (buffer, midi);
}

template <typename Hand> __attribute__ ((noinline)) void handBlock (Hand& hand, juce::AudioBuffer<float>& buffer)
{
    hand.process (buffer.getArrayOfWritePointers(), buffer.getNumSamples());
}

struct Agreement
{
    double largestDifference = 0.0;
    double outputPeak = 0.0;
};

/** Runs a fresh graph and a fresh hand loop side by side on the same noise. */
template <typename Shape> Agreement compareWithHandLoop (const Shape& shape, NodeWork work, int blockSize)
{
    auto graph = makeGraphFor (shape);
    prepareGraph (*graph, blockSize);
    auto hand = makeHandFor (shape, work, blockSize);

    juce::Random random (1234);
    BlockBuffer forGraph (blockSize), forHand (blockSize);
    auto &viaGraph = forGraph.buffer, &viaHand = forHand.buffer;
    juce::MidiBuffer midi;
    Agreement result;

    for (int block = 0; block < checkBlocks; ++block)
    {
        fillWithNoise (viaGraph, random);
        viaHand.makeCopyOf (viaGraph);
        graph->processBlock (viaGraph, midi);
        hand.process (viaHand.getArrayOfWritePointers(), blockSize);

        for (int c = 0; c < renderChannels; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const double a = viaGraph.getSample (c, i), b = viaHand.getSample (c, i);
                result.largestDifference = std::max (result.largestDifference, std::abs (a - b));
                result.outputPeak = std::max (result.outputPeak, std::abs (a));
            }
    }
    return result;
}

template <typename Shape>
bool skipUnlessHandLoopAgrees (benchmark::State& state, const Shape& shape, NodeWork work, int blockSize)
{
    const auto agreement = compareWithHandLoop (shape, work, blockSize);
    state.counters["maxDiff"] = agreement.largestDifference;
    if (agreement.largestDifference <= allowedDifference && agreement.outputPeak > 0.01)
        return false;

    state.SkipWithError ("the hand loop and the graph disagree");
    return true;
}

/** The program's size and mix of op kinds: what the engine does beyond the hand loop. */
void countProgram (benchmark::State& state, AudioProcessorGraph& graph)
{
    const juce::ScopedLock lock (graph.getCallbackLock());
    auto* sequence = graph.getSequence<float>();
    if (sequence == nullptr)
        return;

    state.counters["slots"] = sequence->getNumAudioSlots();
    for (const auto& text : sequence->describeOps())
        state.counters[text.substr (0, text.find (' '))] += 1;
}

void reportFrames (benchmark::State& state, int blockSize)
{
    state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
}

//==============================================================================
template <typename Shape> void engineRender (benchmark::State& state, Shape shape)
{
    const int blockSize = (int) state.range (0);
    auto graph = makeGraphFor (shape);
    prepareGraph (*graph, blockSize);
    juce::Random random (99);
    BlockBuffer block (blockSize);
    auto& buffer = block.buffer;
    fillWithNoise (buffer, random);
    juce::MidiBuffer midi;
    // Each block's output is the next block's input; as in a device callback,
    // denormals are flushed so a decaying signal costs what a loud one does.
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        engineBlock (*graph, buffer, midi);
        benchmark::DoNotOptimize (buffer.getWritePointer (0));
        benchmark::ClobberMemory();
    }

    reportFrames (state, blockSize);
    countProgram (state, *graph);
}

template <typename Shape> void handRender (benchmark::State& state, Shape shape, NodeWork work)
{
    const int blockSize = (int) state.range (0);
    if (skipUnlessHandLoopAgrees (state, shape, work, blockSize))
        return;

    auto hand = makeHandFor (shape, work, blockSize);
    juce::Random random (99);
    BlockBuffer block (blockSize);
    auto& buffer = block.buffer;
    fillWithNoise (buffer, random);
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        handBlock (hand, buffer);
        benchmark::DoNotOptimize (buffer.getWritePointer (0));
        benchmark::ClobberMemory();
    }

    reportFrames (state, blockSize);
}

void renderBlockSizes (benchmark::internal::Benchmark* b)
{
    for (int frames : {32, 64, 256})
        b->Arg (frames);
    b->Unit (benchmark::kNanosecond);
    useFixedIterationsIfAsked (b);
}
} // namespace

BENCHMARK_CAPTURE (engineRender, chain, ChainShape{})->Apply (renderBlockSizes);
BENCHMARK_CAPTURE (handRender, chain_callsProcessors, ChainShape{}, NodeWork::callsProcessors)
    ->Apply (renderBlockSizes);
BENCHMARK_CAPTURE (handRender, chain_plainLoops, ChainShape{}, NodeWork::plainLoops)->Apply (renderBlockSizes);
BENCHMARK_CAPTURE (engineRender, lattice, LatticeShape{})->Apply (renderBlockSizes);
BENCHMARK_CAPTURE (handRender, lattice_callsProcessors, LatticeShape{}, NodeWork::callsProcessors)
    ->Apply (renderBlockSizes);
BENCHMARK_CAPTURE (handRender, lattice_plainLoops, LatticeShape{}, NodeWork::plainLoops)->Apply (renderBlockSizes);
