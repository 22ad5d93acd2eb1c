#pragma once

#include "graph/StreamMeter.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>

namespace tevalon
{
/** The player that runs a stream's graph from its device, measuring every block for the
    stream's meters on the way (atomics only, see StreamMeter). */
class StreamPlayer : public juce::AudioProcessorPlayer
{
public:
    StreamPlayer() : juce::AudioProcessorPlayer (false) {}

    StreamMeter& getMeter() noexcept { return meter; }

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;

private:
    StreamMeter meter;
    std::atomic<double> deviceRate{0.0};

    JUCE_DECLARE_NON_COPYABLE (StreamPlayer)
};
} // namespace tevalon
