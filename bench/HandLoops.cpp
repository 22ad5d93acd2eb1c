/*
 * Renders the chain and the lattice without the graph engine, as a baseline to time it against.
 * The constructors do the planning and allocate nodes, delay lines and buffers, so that process
 * only runs passes over a block. The chain works in place on the caller's channels. The lattice
 * reads them in its first layer, alternates between two layer buffers, and overwrites them with
 * the final mix. Delay lines keep their content from block to block, so blocks must be fed in
 * order and be no longer than the maximum given at construction.
 */
#include "HandLoops.h"

#include <algorithm>

namespace tevalon::bench
{
namespace
{
// The framework's vector operations, as a host author would write these by hand:
// GCC at -O2 leaves plain loops like these scalar (it would have to check at run
// time that the channels do not overlap), which would make the floor too low.
void scaleInPlace (float* data, float gain, int numSamples) noexcept
{
    juce::FloatVectorOperations::multiply (data, gain, numSamples);
}

void writeScaled (float* destination, const float* source, float gain, int numSamples) noexcept
{
    juce::FloatVectorOperations::copyWithMultiply (destination, source, gain, numSamples);
}

void addScaled (float* destination, const float* source, float gain, int numSamples) noexcept
{
    juce::FloatVectorOperations::addWithMultiply (destination, source, gain, numSamples);
}

constexpr double sampleRate = 48000.0;
} // namespace

// The line is a ring whose position marks the oldest sample, which is read and replaced by the
// newest. With 3 samples, position 2 and a block of 8, the runs are 1, 3, 3 and 1, and position
// ends at 1. The line must not be empty: run would stay 0 and the loop would not end. Input and
// output must be the same block or not overlap.
void DelayLine::process (const float* in, float* out, int numSamples) noexcept
{
    // The quickest delay by hand: contiguous runs up to the line's end, swapped
    // with the line in place, or read out and then overwritten.
    const size_t size = samples.size();
    for (int done = 0; done < numSamples;)
    {
        const int run = (int) std::min<size_t> ((size_t) (numSamples - done), size - position);
        float* line = samples.data() + position;
        if (in == out)
        {
            // In place, the input sits where the output goes, so one exchange stores the new
            // samples and delivers the old ones without a temporary.
            std::swap_ranges (out + done, out + done + run, line);
        }
        else
        {
            // The old samples have to leave the line before the new ones overwrite them.
            std::copy (line, line + run, out + done);
            std::copy (in + done, in + done + run, line);
        }
        done += run;
        position += (size_t) run;
        if (position == size)
            position = 0;
    }
}

//==============================================================================
HandNode::HandNode (std::unique_ptr<juce::AudioProcessor> processorToCall, int maxBlockSize)
    : processor (std::move (processorToCall))
{
    // The processor must not be null, and it is prepared here once, ahead of the first
    // processBlock.
    processor->setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    processor->prepareToPlay (sampleRate, maxBlockSize);
}

HandNode::HandNode (float gainToApply, int latencySamples) : gain (gainToApply)
{
    // With a latency the node is a pure delay and process ignores the gain. Each channel gets its
    // own copy of the line, as the channels must not share history.
    if (latencySamples > 0)
        latencyLines.assign ((size_t) renderChannels, DelayLine (latencySamples));
}

void HandNode::process (float* const* channels, int numSamples) noexcept
{
    if (processor != nullptr)
    {
        // The buffer refers to the caller's channels and copies nothing, so the processor's result
        // lands in them directly.
        juce::AudioBuffer<float> view (channels, renderChannels, numSamples);
        processor->processBlock (view, midi);
        return;
    }

    for (int c = 0; c < renderChannels; ++c)
    {
        if (latencyLines.empty())
            scaleInPlace (channels[c], gain, numSamples);
        else
            latencyLines[(size_t) c].process (channels[c], channels[c], numSamples);
    }
}

//==============================================================================
HandChain::HandChain (const ChainShape& shape, NodeWork work, int maxBlockSize)
{
    nodes.reserve ((size_t) shape.length);
    for (int stage = 0; stage < shape.length; ++stage)
    {
        if (work == NodeWork::callsProcessors)
            nodes.emplace_back (makeChainProcessor (shape, stage), maxBlockSize);
        else
            nodes.emplace_back (shape.nodeGain (stage), 0);
    }
}

void HandChain::process (float* const* channels, int numSamples) noexcept
{
    for (auto& node : nodes)
        node.process (channels, numSamples);
}

//==============================================================================
HandLattice::HandLattice (const LatticeShape& shape, NodeWork work, int maxBlockSize)
    : width (shape.width), depth (shape.depth), blockSize (maxBlockSize)
{
    // One block per channel of each column: width 8, two channels and 256 samples make 4096 floats
    // per layer buffer.
    for (auto& layer : layerBuffers)
        layer.assign ((size_t) (width * renderChannels * blockSize), 0.0f);
    scratch.assign ((size_t) blockSize, 0.0f);

    // planNodes runs first, as its result tells planOutput how late each column of the last layer
    // is.
    planOutput (shape, planNodes (shape, work));
}

HandNode HandLattice::makeNode (const LatticeShape& shape, NodeWork work, int layer, int column, int maxBlockSize)
{
    if (work == NodeWork::callsProcessors)
        return HandNode (makeLatticeProcessor (shape, layer, column), maxBlockSize);
    return HandNode (shape.nodeGain (layer, column), shape.latencyOf (layer, column));
}

// An empty result means no delay, which feedSignal tests for; it also keeps zero-length lines from
// being made.
std::vector<DelayLine> HandLattice::linesFor (int delaySamples)
{
    if (delaySamples <= 0)
        return {};
    return std::vector<DelayLine> ((size_t) renderChannels, DelayLine (delaySamples));
}

std::vector<int> HandLattice::planNodes (const LatticeShape& shape, NodeWork work)
{
    // Each node's output lags the input by the largest lag among its feeds plus its
    // own latency; every shorter feed is delayed by the difference.
    std::vector<int> lagOfLayer ((size_t) width, 0), lagOfNext ((size_t) width, 0);

    for (int layer = 0; layer < depth; ++layer)
    {
        for (int column = 0; column < width; ++column)
        {
            LatticeNode node{{}, makeNode (shape, work, layer, column, blockSize)};
            const int latency = shape.latencyOf (layer, column);

            if (layer == 0)
            {
                // Column -1 stands for the caller's input. runFirstLayer uses only the volume of
                // this feed, so the -1 never reaches channelOf.
                node.feeds.push_back ({-1, shape.inputVolume (column), {}});
                lagOfNext[(size_t) column] = latency;
            }
            else
            {
                const int same = shape.sameColumnSource (column), next = shape.nextColumnSource (column);
                // In the 8 by 8 lattice, layer 3, column 3 reads column 3 with lag 24 and column 4
                // with lag 0. The lag is 24, so the feed from column 4 gets a 24-sample line and
                // the other gets none.
                const int lag = std::max (lagOfLayer[(size_t) same], lagOfLayer[(size_t) next]);
                node.feeds.push_back (
                    {same, shape.sameColumnVolume (layer, column), linesFor (lag - lagOfLayer[(size_t) same])});
                node.feeds.push_back (
                    {next, shape.nextColumnVolume (layer, column), linesFor (lag - lagOfLayer[(size_t) next])});
                lagOfNext[(size_t) column] = lag + latency;
            }
            nodes.push_back (std::move (node));
        }
        // Lags just computed become those of the layer before; after the last layer they are the
        // ones returned.
        std::swap (lagOfLayer, lagOfNext);
    }
    return lagOfLayer;
}

void HandLattice::planOutput (const LatticeShape& shape, const std::vector<int>& lastLayerLags)
{
    // The output adds no latency of its own, so columns are only aligned to the latest one. The
    // width must be at least 1 for a maximum to exist.
    const int lag = *std::max_element (lastLayerLags.begin(), lastLayerLags.end());
    for (int column = 0; column < width; ++column)
        outputFeeds.push_back ({column, shape.outputVolume (column), linesFor (lag - lastLayerLags[(size_t) column])});
}

float* HandLattice::channelOf (std::vector<float>& layer, int column, int channel) noexcept
{
    // Channels of a column lie next to each other, a full blockSize apart even for shorter blocks.
    // With 256 samples, column 3, channel 1 starts at 7 * 256 = 1792.
    return layer.data() + (size_t) ((column * renderChannels + channel) * blockSize);
}

const float* HandLattice::feedSignal (Feed& feed, const float* source, int channel, int numSamples) noexcept
{
    if (feed.lines.empty())
        return source;
    // Running the line also advances it, so this must happen once per channel and block. The
    // result stays in scratch only until the next delayed feed, and mixFeeds therefore uses it at
    // once.
    feed.lines[(size_t) channel].process (source, scratch.data(), numSamples);
    return scratch.data();
}

void HandLattice::mixFeeds (std::vector<Feed>& feeds, std::vector<float>& from, float* destination, int channel,
                            int numSamples) noexcept
{
    for (size_t i = 0; i < feeds.size(); ++i)
    {
        auto& feed = feeds[i];
        const float* signal = feedSignal (feed, channelOf (from, feed.column, channel), channel, numSamples);
        // The first feed overwrites the destination, which clears what an earlier layer or block
        // left there; later feeds add to it.
        if (i == 0)
            writeScaled (destination, signal, feed.volume, numSamples);
        else
            addScaled (destination, signal, feed.volume, numSamples);
    }
}

void HandLattice::runFirstLayer (float* const* input, int numSamples) noexcept
{
    auto& into = layerBuffers[0];
    for (int column = 0; column < width; ++column)
    {
        auto& node = nodes[(size_t) column];
        float* channels[renderChannels];
        for (int c = 0; c < renderChannels; ++c)
        {
            channels[c] = channelOf (into, column, c);
            writeScaled (channels[c], input[c], node.feeds.front().volume, numSamples);
        }
        node.node.process (channels, numSamples);
    }
}

void HandLattice::runLayer (int layer, int numSamples) noexcept
{
    // Layer 1 reads buffer 0 and writes buffer 1, layer 2 the reverse. Writing into the source
    // would spoil columns that later nodes still read, such as column 0, which the last column
    // wraps round to.
    auto& from = layerBuffers[(layer - 1) % 2];
    auto& into = layerBuffers[layer % 2];
    for (int column = 0; column < width; ++column)
    {
        auto& node = nodes[(size_t) (layer * width + column)];
        float* channels[renderChannels];
        for (int c = 0; c < renderChannels; ++c)
        {
            channels[c] = channelOf (into, column, c);
            mixFeeds (node.feeds, from, channels[c], c, numSamples);
        }
        node.node.process (channels, numSamples);
    }
}

void HandLattice::runOutput (float* const* output, int numSamples) noexcept
{
    // The buffer the last layer wrote: for a depth of 8, that is 7 % 2 = 1.
    auto& from = layerBuffers[(depth - 1) % 2];
    for (int c = 0; c < renderChannels; ++c)
        mixFeeds (outputFeeds, from, output[c], c, numSamples);
}

void HandLattice::process (float* const* channels, int numSamples) noexcept
{
    runFirstLayer (channels, numSamples);
    for (int layer = 1; layer < depth; ++layer)
        runLayer (layer, numSamples);
    // The caller's channels are overwritten only here, after the first layer has taken its input
    // from them.
    runOutput (channels, numSamples);
}
} // namespace tevalon::bench
