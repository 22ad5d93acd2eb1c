// The stream's player, called as a device calls it: the device's channels reach the graph and
// come back, at any width and block length, in float and double, without an allocation.
#include "documents/OfflineDevice.h"
#include "editor/StreamPlayer.h"
#include "graph/AudioGraphIOProcessor.h"
#include "graph/AudioProcessorGraph.h"
#include "support/AllocationCounter.h"
#include "support/TestProcessors.h"

#include <gtest/gtest.h>

namespace tevalon::test
{
namespace
{
using IO = AudioProcessorGraph::AudioGraphIOProcessor;

constexpr int deviceBlock = 256;

/** input -> a gain of 0.5 as wide as the device -> output, on every channel. */
struct HalvingGraph
{
    explicit HalvingGraph (int width)
    {
        // The I/O nodes take the graph's channel counts, which the device gives it later.
        graph.setPlayConfigDetails (width, width, 48000.0, deviceBlock);
        const auto in = graph.addNode (std::make_unique<IO> (IO::AudioInput))->nodeId;
        const auto out = graph.addNode (std::make_unique<IO> (IO::AudioOutput))->nodeId;
        const auto gain = graph.addNode (std::make_unique<GainProcessor> (0.5f, width))->nodeId;
        for (int c = 0; c < width; ++c)
        {
            graph.addConnection ({{in, c}, {gain, c}});
            graph.addConnection ({{gain, c}, {out, c}});
        }
    }

    AudioProcessorGraph graph;
};

/** The device's side of the callbacks: its own input and output channels. */
struct DeviceBlocks
{
    DeviceBlocks (int width, int maxLength) : inputs (width, maxLength), outputs (width, maxLength)
    {
        for (int c = 0; c < width; ++c)
            for (int i = 0; i < maxLength; ++i)
                inputs.setSample (c, i, (float) (c + 1) * 0.01f + (float) i * 1.0e-5f);
    }

    void play (StreamPlayer& player, int length)
    {
        player.audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), inputs.getNumChannels(),
                                                 outputs.getArrayOfWritePointers(), outputs.getNumChannels(), length,
                                                 {});
    }

    /** The largest difference of the first `length` output samples from half the input. */
    float errorAgainstHalf (int length) const
    {
        float worst = 0.0f;
        for (int c = 0; c < inputs.getNumChannels(); ++c)
            for (int i = 0; i < length; ++i)
                worst = std::max (worst, std::abs (outputs.getSample (c, i) - 0.5f * inputs.getSample (c, i)));
        return worst;
    }

    juce::AudioBuffer<float> inputs, outputs;
};
} // namespace

TEST (StreamPlayer, DeviceBlocksOfEveryWidthAndLengthPlayWithoutAnAllocation)
{
#if TEVALON_SANITIZED
    GTEST_SKIP() << "the sanitizer owns malloc in this build";
#endif
    // The streams ask their devices for up to 256 channels; a juce::AudioBuffer over 32 or
    // more channel pointers allocates its channel list, so none may be built per block.
    // Lengths: the device's block, shorter ones, and a longer one that is played in pieces.
    const std::vector<int> lengths{deviceBlock, 100, 1, 700};
    for (const int width : {2, 32, 64})
    {
        for (const bool twice : {false, true})
        {
            SCOPED_TRACE (testing::Message() << width << " channels, " << (twice ? "double" : "float"));
            HalvingGraph halving (width);
            OfflineDevice device (width, 48000.0, deviceBlock);
            StreamPlayer player;
            player.setDoublePrecisionProcessing (twice);
            player.setProcessor (&halving.graph);
            player.audioDeviceAboutToStart (&device);
            ASSERT_EQ (halving.graph.isUsingDoublePrecision(), twice);

            DeviceBlocks blocks (width, 700);
            for (const int length : lengths)
                blocks.play (player, length); // warm-up: first touches may settle

            AllocationCounter counter;
            for (int round = 0; round < 20; ++round)
                for (const int length : lengths)
                    blocks.play (player, length);
            EXPECT_EQ (counter.stop(), 0);

            for (const int length : lengths)
            {
                blocks.outputs.clear();
                blocks.play (player, length);
                EXPECT_LT (blocks.errorAgainstHalf (length), 1.0e-6f) << length << " samples";
            }
            player.audioDeviceStopped();
            player.setProcessor (nullptr);
        }
    }
}

TEST (StreamPlayer, WithoutAProcessorTheDeviceHearsSilenceAndTheOldOneIsReleased)
{
    HalvingGraph halving (2);
    OfflineDevice device (2, 48000.0, deviceBlock);
    StreamPlayer player;
    player.setProcessor (&halving.graph);
    player.audioDeviceAboutToStart (&device);
    ASSERT_TRUE (halving.graph.isGraphPrepared());

    DeviceBlocks blocks (2, deviceBlock);
    blocks.play (player, deviceBlock);
    EXPECT_LT (blocks.errorAgainstHalf (deviceBlock), 1.0e-6f);

    player.setProcessor (nullptr);
    EXPECT_FALSE (halving.graph.isGraphPrepared());
    blocks.outputs.applyGain (2.0f);
    blocks.play (player, deviceBlock);
    EXPECT_EQ (blocks.outputs.getMagnitude (0, deviceBlock), 0.0f);
}
} // namespace tevalon::test
