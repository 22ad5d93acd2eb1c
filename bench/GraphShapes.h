#pragma once

#include "graph/AudioProcessorGraph.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace tevalon::bench
{
/** Every render shape is stereo, like a stream's device. */
inline constexpr int renderChannels = 2;

//==============================================================================
/** A serial chain of gain nodes between the audio input and output nodes.
    The gains alternate 0.5 and 2 so that the level stays put block after block. */
struct ChainShape
{
    int length = 64;

    float nodeGain (int stage) const noexcept { return stage % 2 == 0 ? 0.5f : 2.0f; }
};

//==============================================================================
/** Layers of nodes; node (layer, column) mixes column and column + 1 (wrapping)
    of the layer before, each through its own connection volume. The first layer
    reads the input node, the output node mixes the last layer. A few nodes are
    pure delays with latency, so the program has compensating delays to run. */
struct LatticeShape
{
    int width = 8;
    int depth = 8;

    int sameColumnSource (int column) const noexcept { return column; }
    int nextColumnSource (int column) const noexcept { return (column + 1) % width; }

    /** 0 for a gain node; otherwise the node is a pure delay of this many samples. */
    int latencyOf (int layer, int column) const noexcept;
    float nodeGain (int layer, int column) const noexcept { return 0.95f + 0.02f * (float) ((layer + column) % 5); }

    float inputVolume (int column) const noexcept { return 0.5f + 0.05f * (float) column; }
    float sameColumnVolume (int layer, int column) const noexcept
    {
        return 0.6f + 0.01f * (float) column - 0.005f * (float) layer;
    }
    float nextColumnVolume (int layer, int column) const noexcept
    {
        return 1.0f - sameColumnVolume (layer, column) - 0.01f;
    }
    float outputVolume (int column) const noexcept { return 0.1f + 0.005f * (float) column; }
};

/** The processor of one node; the hand loops that call processors make their own. */
std::unique_ptr<juce::AudioProcessor> makeChainProcessor (const ChainShape&, int stage);
std::unique_ptr<juce::AudioProcessor> makeLatticeProcessor (const LatticeShape&, int layer, int column);

//==============================================================================
/** Graphs as a stream would hold them: nodes and connections added first, then
    prepared once, so that building them does not rebuild after every edit. */
std::unique_ptr<AudioProcessorGraph> makeChainGraph (const ChainShape&);
std::unique_ptr<AudioProcessorGraph> makeLatticeGraph (const LatticeShape&);

/** Large mono graphs for timing the rebuild: a chain (one connection per node) and
    a lattice eight wide with two connections into each node, volumes other than 1
    and a delay node now and then. Both include an audio input and an output node. */
std::unique_ptr<AudioProcessorGraph> makeRebuildChain (int numNodes);
std::unique_ptr<AudioProcessorGraph> makeRebuildLattice (int numNodes);

void prepareGraph (AudioProcessorGraph&, int blockSize);

/** With TEVALON_BENCH_ITERATIONS set, runs that many iterations and no more: for
    instruction counts under callgrind, which stay put where timings on a shared
    machine do not. */
void useFixedIterationsIfAsked (benchmark::internal::Benchmark*);

/** Graphs kept between benchmark runs must go while the JUCE runtime still
    exists: their owners register a release here, and the main runs them all. */
void registerForRelease (std::function<void()> release);
void releaseRegistered();
} // namespace tevalon::bench
