#pragma once

#include "CompressedInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tevalon
{
/** The render tool's input file, trusted only as far as its data: its channel count and
    sample rate must lie within sane limits, an uncompressed file (WAV, AIFF) never yields more
    frames than its bytes hold, and a compressed one (FLAC, Ogg Vorbis) only the frames its
    decoder produced, whatever its header claims. Needs only the audio format modules and the
    codec libraries, so that the fuzzing build links it alone. */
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
    /** FLAC or Ogg Vorbis, whose frames can be many more than its bytes. */
    bool isCompressed() const noexcept { return compressed != nullptr; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The frames the file claims, for an uncompressed file no more than its size allows: for
        telling progress only. */
    juce::int64 getExpectedFrames() const noexcept { return expectedFrames; }

    /** Reads the next frames into the start of the buffer's first channels (it has at least
        the file's), zeros where the file ends before them. Returns how many of them the file
        held: fewer than asked only at its end, then 0. */
    int readNext (juce::AudioBuffer<float>& buffer, int numFrames);

private:
    class WatchedStream;

    juce::Result openUncompressed();
    int readUncompressed (juce::AudioBuffer<float>& buffer, int numFrames);

    juce::AudioFormatManager formats; // the uncompressed ones
    std::unique_ptr<juce::InputStream> source;
    // Whichever reads the source is declared after it, so that it goes first.
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<CompressedInput> compressed;
    WatchedStream* watched = nullptr; // owned by the reader
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 expectedFrames = 0, position = 0;
    int bytesPerFrame = 0;
    bool ended = false;
};
} // namespace tevalon
