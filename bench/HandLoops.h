#pragma once

#include "GraphShapes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace tevalon::bench
{
/** How a hand loop does a node's own work.

    callsProcessors: it calls the same processor classes the graph holds, directly,
    as any host must; everything between them (volumes, mixes, compensating delays)
    is written out directly, one vector operation per pass. This is the floor the
    engine can reach, since the engine cannot change how a plug-in computes.

    plainLoops: the node's work too is written out; the floor of the arithmetic. */
enum class NodeWork
{
    callsProcessors,
    plainLoops
};

/** A delay of a fixed number of samples whose content carries over between blocks. */
class DelayLine
{
public:
    explicit DelayLine (int delaySamples) : samples ((size_t) delaySamples, 0.0f) {}

    void process (const float* in, float* out, int numSamples) noexcept;

private:
    std::vector<float> samples;
    size_t position = 0;
};

/** One node of a hand loop: either a processor to call or its plain-loop stand-in. */
class HandNode
{
public:
    HandNode (std::unique_ptr<juce::AudioProcessor> processorToCall, int maxBlockSize);
    HandNode (float gainToApply, int latencySamples);

    void process (float* const* channels, int numSamples) noexcept;

private:
    std::unique_ptr<juce::AudioProcessor> processor;
    juce::MidiBuffer midi;
    float gain = 1.0f;
    std::vector<DelayLine> latencyLines; // plain-loop delay node; empty for a gain node
};

//==============================================================================
/** The chain written out by hand: each node applied in place on the caller's
    channels, stage after stage, as the graph's program does on its slots. */
class HandChain
{
public:
    HandChain (const ChainShape& shape, NodeWork work, int maxBlockSize);

    void process (float* const* channels, int numSamples) noexcept;

private:
    std::vector<HandNode> nodes;
};

//==============================================================================
/** The lattice written out by hand: the same volumes, nodes and compensating
    delays as the graph, each a pass over a block, with two layers of buffers in
    turn. Its output equals the graph's sample for sample. */
class HandLattice
{
public:
    HandLattice (const LatticeShape& shape, NodeWork work, int maxBlockSize);

    void process (float* const* channels, int numSamples) noexcept;

private:
    /** One connection into a node: where it comes from, its volume, and the
        compensating delay (one line per channel) when its path is shorter. */
    struct Feed
    {
        int column = 0;
        float volume = 1.0f;
        std::vector<DelayLine> lines;
    };

    struct LatticeNode
    {
        std::vector<Feed> feeds;
        HandNode node;
    };

    static HandNode makeNode (const LatticeShape& shape, NodeWork work, int layer, int column, int maxBlockSize);
    static std::vector<DelayLine> linesFor (int delaySamples);
    /** Returns how far each node of the last layer lags the input. */
    std::vector<int> planNodes (const LatticeShape& shape, NodeWork work);
    void planOutput (const LatticeShape& shape, const std::vector<int>& lastLayerLags);

    float* channelOf (std::vector<float>& layer, int column, int channel) noexcept;
    const float* feedSignal (Feed& feed, const float* source, int channel, int numSamples) noexcept;
    void mixFeeds (std::vector<Feed>& feeds, std::vector<float>& from, float* destination, int channel,
                   int numSamples) noexcept;
    void runFirstLayer (float* const* input, int numSamples) noexcept;
    void runLayer (int layer, int numSamples) noexcept;
    void runOutput (float* const* output, int numSamples) noexcept;

    int width = 0, depth = 0, blockSize = 0;
    std::vector<LatticeNode> nodes; // layer by layer
    std::vector<Feed> outputFeeds;
    std::vector<float> layerBuffers[2];
    std::vector<float> scratch;
};
} // namespace tevalon::bench
