#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tevalon
{
/** The render tool's input file, trusted only as far as its size: its channel count and
    sample rate must lie within sane limits, and it never yields more frames than its bytes
    hold, whatever its header claims. Needs only the audio format modules, so that the
    fuzzing build links it alone. */
class RenderInput
{
public:
    static constexpr int maxChannels = 256;
    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 768000.0;

    RenderInput();
    ~RenderInput();

    /** Fails with a one-line reason (the caller names the file). */
    juce::Result open (std::unique_ptr<juce::InputStream> stream);
    juce::Result open (const juce::File& file);

    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The frames the file claims, no more than its size allows: for telling progress. */
    juce::int64 getExpectedFrames() const noexcept { return expectedFrames; }

    /** Reads the next frames into the start of the buffer (which has at least the file's
        channels), zeros where the file ends before them. Returns how many of them the file
        held: fewer than asked only at its end, then 0. */
    int readNext (juce::AudioBuffer<float>& buffer, int numFrames);

private:
    class WatchedStream;

    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
    WatchedStream* watched = nullptr; // owned by the reader
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 expectedFrames = 0, position = 0;
    int bytesPerFrame = 0; // 0 for a compressed format, which is read as it claims
    bool ended = false;
};
} // namespace tevalon
