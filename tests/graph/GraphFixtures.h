#pragma once

#include "graph/AudioGraphIOProcessor.h"
#include "graph/AudioProcessorGraph.h"
#include "graph/GraphRenderSequence.h"
#include "support/MessagePump.h"
#include "support/TestProcessors.h"

#include <gtest/gtest.h>

namespace tevalon::test
{
using Graph = AudioProcessorGraph;
using IO = AudioProcessorGraph::AudioGraphIOProcessor;

/** A graph with the given channel counts, plus helpers to add nodes and render. */
struct GraphFixture
{
    explicit GraphFixture (int numIns = 2, int numOuts = 2, int blockSize = 512) : block (blockSize)
    {
        graph.setPlayConfigDetails (numIns, numOuts, 48000.0, blockSize);
    }

    NodeId add (std::unique_ptr<juce::AudioProcessor> p, NodeId id = 0)
    {
        auto node = graph.addNode (std::move (p), id);
        return node != nullptr ? node->nodeId : 0;
    }

    template <typename P, typename... Args> NodeId addNew (Args&&... args)
    {
        return add (std::make_unique<P> (std::forward<Args> (args)...));
    }

    NodeId addIO (IO::IOKind kind) { return add (std::make_unique<IO> (kind)); }

    bool connect (NodeId src, int srcCh, NodeId dst, int dstCh, float volume = 1.0f)
    {
        return graph.addConnection ({{src, srcCh}, {dst, dstCh}, volume});
    }

    /** Connects every channel of src to the same channel of dst. */
    void connectStereo (NodeId src, NodeId dst, float volume = 1.0f)
    {
        EXPECT_TRUE (connect (src, 0, dst, 0, volume));
        EXPECT_TRUE (connect (src, 1, dst, 1, volume));
    }

    void prepare() { graph.prepareToPlay (48000.0, block); }

    template <typename T> T* processorOf (NodeId id) { return dynamic_cast<T*> (graph.findNode (id)->getProcessor()); }

    Graph graph;
    int block;
};

/** A ramp 1, 2, 3, ... on channel 0 and -1, -2, ... on channel 1, continuing across blocks. */
template <typename T> juce::AudioBuffer<T> rampBlock (int numChannels, int numSamples, int start = 0)
{
    juce::AudioBuffer<T> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, (T) ((c % 2 == 0 ? 1 : -1) * (start + i + 1)));
    return buffer;
}

/** Expected value of rampBlock's sample at absolute position n (0-based) delayed by d. */
inline double rampAt (int channel, long n, int delay)
{
    const long k = n - delay;
    return k < 0 ? 0.0 : (channel % 2 == 0 ? 1.0 : -1.0) * (double) (k + 1);
}
} // namespace tevalon::test
