#pragma once

#include "GraphShapes.h"

#include <vector>

namespace tevalon::bench
{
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

//==============================================================================
/** The chain written out by hand: the node gains applied in place on the caller's
    channels, stage after stage, as the graph's program does on its slots. */
class HandChain
{
public:
    explicit HandChain (const ChainShape& shape);

    void process (float* const* channels, int numSamples) noexcept;

private:
    std::vector<float> gains;
};

//==============================================================================
/** The lattice written out by hand: the same volumes, node gains, node delays and
    compensating delays as the graph, each a plain pass over a block, with two
    layers of buffers in turn. Its output equals the graph's sample for sample. */
class HandLattice
{
public:
    HandLattice (const LatticeShape& shape, int maxBlockSize);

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

    struct NodeWork
    {
        std::vector<Feed> feeds;
        float gain = 1.0f;
        std::vector<DelayLine> latencyLines; // empty for a gain node
    };

    /** Returns how far each node of the last layer lags the input. */
    std::vector<int> planNodes (const LatticeShape& shape);
    void planOutput (const LatticeShape& shape, const std::vector<int>& lastLayerLags);
    static std::vector<DelayLine> linesFor (int delaySamples);

    float* channelOf (std::vector<float>& layer, int column, int channel) noexcept;
    const float* feedSignal (Feed& feed, const float* source, int channel, int numSamples) noexcept;
    void mixFeeds (std::vector<Feed>& feeds, std::vector<float>& from, float* destination, int channel,
                   int numSamples) noexcept;
    void runNode (NodeWork& node, float* channel, int channelIndex, int numSamples) noexcept;
    void runFirstLayer (float* const* input, int numSamples) noexcept;
    void runLayer (int layer, int numSamples) noexcept;
    void runOutput (float* const* output, int numSamples) noexcept;

    int width = 0, depth = 0, blockSize = 0;
    std::vector<NodeWork> nodes; // layer by layer
    std::vector<Feed> outputFeeds;
    std::vector<float> layerBuffers[2];
    std::vector<float> scratch;
};
} // namespace tevalon::bench
