#pragma once

#include "DeviceMidiSource.h"
#include "graph/ChannelViews.h"
#include "graph/StreamMeter.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace tevalon
{
/** The player that runs a stream's graph from its device, measuring every block for the
    stream's meters on the way (atomics only, see StreamMeter).

    The processor gets as many input channels as the device has active inputs and as many
    outputs as it has active outputs. It works on the player's own channels, sized when the
    device starts or the processor changes (message thread): the device's block is copied
    in and out, so no buffer is built in the callback and a block allocates nothing at any
    width or length, in single or double precision. A block longer than the device said it
    would deliver is played in pieces of the prepared length. */
class StreamPlayer : public juce::AudioIODeviceCallback
{
public:
    StreamPlayer();
    ~StreamPlayer() override;

    /** Message thread. Prepares the processor for the running device, if one runs, and
        releases the one before; nullptr stops playing. */
    void setProcessor (juce::AudioProcessor* processorToPlay);
    juce::AudioProcessor* getCurrentProcessor() const noexcept { return processor; }

    /** Message thread. Runs the processor in double precision where it supports it; the
        device's samples are converted on the way. */
    void setDoublePrecisionProcessing (bool shouldUseDoublePrecision);

    /** Where the stream's MIDI inputs deliver; its events reach the processor with the next
        block. */
    juce::MidiMessageCollector& getMidiMessageCollector() noexcept { return midiCollector; }

    /** Message thread. MIDI that the device delivers within its own callback (a JACK client's
        port): read once per device block and played in that block, each event at its sample;
        nullptr for none. The source must outlive its use here. */
    void setDeviceMidiSource (DeviceMidiSource* source);

    /** The device's own MIDI events dropped so far: those beyond a block's reserve
        (deviceMidiBytesReserved), or outside the block. Any thread. */
    std::uint64_t getDeviceMidiEventsDropped() const noexcept
    {
        return deviceMidiDropped.load (std::memory_order_relaxed);
    }

    StreamMeter& getMeter() noexcept { return meter; }

    //==============================================================================
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    /** MIDI events one block takes without allocating. */
    static constexpr int midiBytesReserved = 2048 * 3;

    /** What a MidiBuffer holds for an event besides its bytes: its position and its length. */
    static constexpr int midiEventHeaderBytes = 4 + 2;

    /** The room one device block has for the device's own MIDI, reserved off the audio thread:
        1024 three-byte messages, some 200,000 a second at 256 samples and 48 kHz. What does
        not fit is dropped and counted, so that no flood grows memory on the audio thread. */
    static constexpr int deviceMidiBytesReserved = 1024 * (midiEventHeaderBytes + 3);

private:
    class BlockPlayHead;
    class DeviceMidiTaker;

    void prepareProcessor();
    void takeDeviceMidi (int numSamples) noexcept;
    void sizeBuffers();
    void playBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples,
                    const juce::AudioIODeviceCallbackContext& context) noexcept;
    void playPiece (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int offset,
                    int numSamples) noexcept;

    // Written on the message thread under `lock`, read by the callback under it.
    juce::CriticalSection lock;
    juce::AudioProcessor* processor = nullptr;
    bool processorPrepared = false;
    bool doublePrecision = false;
    double sampleRate = 0.0;
    int blockSize = 0;
    int processorIns = 0, processorOuts = 0;

    juce::AudioBuffer<float> channels;        // the processor's channels, in single precision
    juce::AudioBuffer<double> doubleChannels; // the same in double precision, when it runs so
    ChannelViews<float> views;                // over `channels`, for any length up to blockSize
    ChannelViews<double> doubleViews;         // over `doubleChannels`
    juce::MidiBuffer blockMidi;
    juce::MidiMessageCollector midiCollector;
    DeviceMidiSource* deviceMidiSource = nullptr;
    juce::MidiBuffer deviceMidi; // the device's own events of the block under way
    std::atomic<std::uint64_t> deviceMidiDropped{0};
    std::uint64_t samplesPlayed = 0;

    StreamMeter meter;
    std::atomic<double> deviceRate{0.0};

    JUCE_DECLARE_NON_COPYABLE (StreamPlayer)
};
} // namespace tevalon
