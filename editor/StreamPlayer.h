#pragma once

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

    StreamMeter& getMeter() noexcept { return meter; }

    //==============================================================================
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    /** MIDI events one block takes without allocating. */
    static constexpr int midiBytesReserved = 2048 * 3;

private:
    class BlockPlayHead;

    void prepareProcessor();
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
    std::uint64_t samplesPlayed = 0;

    StreamMeter meter;
    std::atomic<double> deviceRate{0.0};

    JUCE_DECLARE_NON_COPYABLE (StreamPlayer)
};
} // namespace tevalon
