// Time of one rebuild: both sequences compiled, their buffers allocated, swapped
// in and the old ones destroyed, as every structural edit of a playing graph does.
// This is message-thread time: the audio thread waits only for the swap
// (bench/EditStallBench.cpp measures that wait).

#include "GraphShapes.h"

#include "graph/GraphRenderSequence.h"
#include "graph/SequenceBuilder.h"

#include <benchmark/benchmark.h>

#include <map>

namespace
{
using tevalon::AudioProcessorGraph;
using tevalon::GraphRenderSequence;
using namespace tevalon::bench;

constexpr int rebuildBlockSize = 256;

enum class RebuildShape
{
    chain,
    lattice
};

/** Large graphs take long to assemble (each connection looks its nodes up), so
    each is made once and kept until the benchmarks finish. */
AudioProcessorGraph& preparedGraph (RebuildShape shape, int numNodes)
{
    static std::map<std::pair<RebuildShape, int>, std::unique_ptr<AudioProcessorGraph>> graphs;
    auto& graph = graphs[{shape, numNodes}];
    if (graph == nullptr)
    {
        graph = shape == RebuildShape::chain ? makeRebuildChain (numNodes) : makeRebuildLattice (numNodes);
        prepareGraph (*graph, rebuildBlockSize);
        registerForRelease ([&graph] { graph.reset(); });
    }
    return *graph;
}

void reportProgram (benchmark::State& state, AudioProcessorGraph& graph)
{
    const juce::ScopedLock lock (graph.getCallbackLock());
    auto* floats = graph.getSequence<float>();
    auto* doubles = graph.getSequence<double>();
    if (floats == nullptr || doubles == nullptr)
        return;

    state.counters["ops"] = (double) floats->getOps().size();
    state.counters["slots"] = floats->getNumAudioSlots();
    state.counters["slotBytes"] = (double) (floats->getBufferBytes() + doubles->getBufferBytes());
}

// Kept out of line so that callgrind can count exactly the rebuilds that are timed.
__attribute__ ((noinline)) void rebuildOnce (AudioProcessorGraph& graph)
{
    graph.rebuild();
}

//==============================================================================
void rebuild (benchmark::State& state, RebuildShape shape)
{
    const int numNodes = (int) state.range (0);
    auto& graph = preparedGraph (shape, numNodes);

    for (auto _ : state)
        rebuildOnce (graph);

    state.SetComplexityN (numNodes);
    reportProgram (state, graph);
}

/** The compile step alone, single precision: where a rebuild spends its time. */
void buildFloatSequence (benchmark::State& state, RebuildShape shape)
{
    const int numNodes = (int) state.range (0);
    auto& graph = preparedGraph (shape, numNodes);

    for (auto _ : state)
    {
        GraphRenderSequence<float> sequence;
        tevalon::buildSequence (graph, sequence);
        benchmark::DoNotOptimize (sequence.getNumAudioSlots());
    }
    state.SetComplexityN (numNodes);
}

void rebuildSizes (benchmark::internal::Benchmark* b)
{
    for (int n : {10, 100, 1000, 5000})
        b->Arg (n);
    b->Unit (benchmark::kMicrosecond)->Complexity();
    useFixedIterationsIfAsked (b);
}
} // namespace

BENCHMARK_CAPTURE (rebuild, chain, RebuildShape::chain)->Apply (rebuildSizes);
BENCHMARK_CAPTURE (rebuild, lattice, RebuildShape::lattice)->Apply (rebuildSizes);
BENCHMARK_CAPTURE (buildFloatSequence, chain, RebuildShape::chain)->Apply (rebuildSizes);
BENCHMARK_CAPTURE (buildFloatSequence, lattice, RebuildShape::lattice)->Apply (rebuildSizes);
