#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace tevalon
{
/** Stands in for a stream's audio device, so that a player prepares and runs a graph
    exactly as it does for a real one, from blocks its owner hands it: all its channels are
    active, at one rate and block size. */
class OfflineDevice : public juce::AudioIODevice
{
public:
    OfflineDevice (int channels, double rate, int block)
        : juce::AudioIODevice ("Offline render", "Offline"),
          numChannels (channels),
          sampleRate (rate),
          blockSize (block)
    {
    }

    juce::StringArray getOutputChannelNames() override { return channelNames(); }
    juce::StringArray getInputChannelNames() override { return channelNames(); }
    juce::Array<double> getAvailableSampleRates() override { return {sampleRate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {blockSize}; }
    int getDefaultBufferSize() override { return blockSize; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return allChannels(); }
    juce::BigInteger getActiveInputChannels() const override { return allChannels(); }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::StringArray channelNames() const
    {
        juce::StringArray names;
        for (int c = 1; c <= numChannels; ++c)
            names.add ("Channel " + juce::String (c));
        return names;
    }

    juce::BigInteger allChannels() const
    {
        juce::BigInteger bits;
        bits.setRange (0, numChannels, true);
        return bits;
    }

    const int numChannels;
    const double sampleRate;
    const int blockSize;
};
} // namespace tevalon
