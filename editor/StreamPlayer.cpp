#include "StreamPlayer.h"

namespace tevalon
{
void StreamPlayer::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                     int numOutputs, int numSamples,
                                                     const juce::AudioIODeviceCallbackContext& context)
{
    meter.meterBlock (
        [&]
        {
            juce::AudioProcessorPlayer::audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs,
                                                                          numSamples, context);
        },
        outputs, numOutputs, numSamples, deviceRate.load (std::memory_order_relaxed));
}

void StreamPlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    juce::AudioProcessorPlayer::audioDeviceAboutToStart (device);
    deviceRate.store (device->getCurrentSampleRate());
    meter.restart (device->getXRunCount());
}
} // namespace tevalon
