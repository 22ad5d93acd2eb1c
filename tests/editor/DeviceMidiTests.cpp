// The player's MIDI from the device's own callback (a stream's JACK port): each event reaches
// the graph in the device block it came with, at its sample, also where the block is played
// in pieces; a block that brings more than the reserved room drops and counts the rest
// without an allocation.
#include "documents/OfflineDevice.h"
#include "editor/StreamPlayer.h"
#include "graph/AudioGraphIOProcessor.h"
#include "graph/AudioProcessorGraph.h"
#include "support/AllocationCounter.h"
#include "support/TestProcessors.h"

#include <gtest/gtest.h>

#include <vector>

namespace tevalon::test
{
namespace
{
using IO = AudioProcessorGraph::AudioGraphIOProcessor;

constexpr int deviceBlock = 256;

/** The graph's MIDI input -> a consumer that marks each event's sample with 1.0 -> output 1. */
struct MarkingGraph
{
    MarkingGraph()
    {
        graph.setPlayConfigDetails (1, 1, 48000.0, deviceBlock);
        const auto midiIn = graph.addNode (std::make_unique<IO> (IO::MidiInput))->nodeId;
        const auto out = graph.addNode (std::make_unique<IO> (IO::AudioOutput))->nodeId;
        const auto marker = graph.addNode (std::make_unique<MidiConsumer>())->nodeId;
        graph.addConnection ({{midiIn, midiChannel}, {marker, midiChannel}});
        graph.addConnection ({{marker, 0}, {out, 0}});
    }

    AudioProcessorGraph graph;
};

/** The device's own MIDI of the next block: note-ons at the given samples. */
class ScriptedDeviceMidi final : public DeviceMidiSource
{
public:
    void readBlockMidi (int, Events& events) noexcept override
    {
        for (const int position : positions)
            events.take (position, noteOn, 3);
        positions.clear();
    }

    std::vector<int> positions;

private:
    const juce::uint8 noteOn[3] = {0x90, 60, 100};
};

/** A one-channel device block: plays it and returns the samples the graph marked. */
std::vector<int> markedSamples (StreamPlayer& player, int length)
{
    juce::AudioBuffer<float> input (1, length), output (1, length);
    input.clear();
    player.audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), 1, output.getArrayOfWritePointers(), 1,
                                             length, {});
    std::vector<int> marked;
    for (int i = 0; i < length; ++i)
        if (output.getSample (0, i) > 0.5f)
            marked.push_back (i);
    return marked;
}

struct Playing
{
    Playing()
    {
        player.setProcessor (&marking.graph);
        player.setDeviceMidiSource (&deviceMidi);
        player.audioDeviceAboutToStart (&device);
    }

    ~Playing()
    {
        player.audioDeviceStopped();
        player.setProcessor (nullptr);
    }

    MarkingGraph marking;
    OfflineDevice device{1, 48000.0, deviceBlock};
    ScriptedDeviceMidi deviceMidi;
    StreamPlayer player;
};

struct BlockCase
{
    const char* name;
    int length; // longer than the device said: played in pieces of deviceBlock
    std::vector<int> positions;
};
} // namespace

TEST (DeviceMidi, EventsPlayInTheirOwnBlockAtTheirSamplesAlsoWhereTheBlockIsPlayedInPieces)
{
    const BlockCase cases[] = {
        {"one block, first middle last", deviceBlock, {0, 100, deviceBlock - 1}},
        {"a shorter block", 100, {0, 99}},
        {"three pieces, each edge",
         3 * deviceBlock,
         {0, deviceBlock - 1, deviceBlock, 2 * deviceBlock + 7, 3 * deviceBlock - 1}},
    };
    for (const auto& block : cases)
    {
        SCOPED_TRACE (block.name);
        Playing playing;
        playing.deviceMidi.positions = block.positions;
        EXPECT_EQ (markedSamples (playing.player, block.length), block.positions);
        EXPECT_TRUE (markedSamples (playing.player, block.length).empty()) << "a block's events came again";
        EXPECT_EQ (playing.player.getDeviceMidiEventsDropped(), 0u);
    }
}

TEST (DeviceMidi, AFloodBeyondTheReservedRoomIsDroppedAndCountedWithoutAnAllocation)
{
#if TEVALON_SANITIZED
    GTEST_SKIP() << "the sanitizer owns malloc in this build";
#endif
    constexpr int threeByteEventBytes = StreamPlayer::midiEventHeaderBytes + 3;
    constexpr int fits = StreamPlayer::deviceMidiBytesReserved / threeByteEventBytes;
    constexpr int sent = 3 * fits;

    Playing playing;
    markedSamples (playing.player, deviceBlock); // warm-up: first touches may settle

    std::vector<int> flood;
    for (int i = 0; i < sent; ++i)
        flood.push_back (i * deviceBlock / sent);
    playing.deviceMidi.positions = flood;
    playing.deviceMidi.positions.reserve (flood.size());

    juce::AudioBuffer<float> input (1, deviceBlock), output (1, deviceBlock);
    input.clear();
    AllocationCounter counter;
    playing.player.audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), 1,
                                                     output.getArrayOfWritePointers(), 1, deviceBlock, {});
    EXPECT_EQ (counter.stop(), 0);

    EXPECT_EQ (playing.player.getDeviceMidiEventsDropped(), (std::uint64_t) (sent - fits));
    // The first ones in the block's order are those played.
    EXPECT_EQ (output.getSample (0, 0), 1.0f);
    EXPECT_EQ (output.getSample (0, deviceBlock - 1), 0.0f);
}
} // namespace tevalon::test
