#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace tevalon
{
/** A compressed audio stream (FLAC, Ogg Vorbis) read from its start for as long as its decoder
    produces frames. The count of frames in its header is a claim that can be wrong either way,
    so it never limits, sizes or extends the reading: the stream ends where its data ends.
    Reads the stream it was opened on in order, never seeking; the stream must outlive it.
    Memory stays within one decoded packet, whatever the header says. */
class CompressedInput
{
public:
    virtual ~CompressedInput() = default;

    /** A reader for a FLAC or Ogg Vorbis stream starting at the stream's position, or none when
        it is neither (the position is then anywhere). */
    static std::unique_ptr<CompressedInput> open (juce::InputStream& stream);

    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The frames the header claims, 0 when it names none: good for telling progress only. */
    juce::int64 getClaimedFrames() const noexcept { return claimedFrames; }

    /** Decodes the next frames into the start of the buffer (which has at least the stream's
        channels). Returns how many it decoded: fewer than asked only at the end of the data,
        then 0; the rest of the asked frames is left as it was. */
    virtual int read (juce::AudioBuffer<float>& buffer, int numFrames) = 0;

protected:
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 claimedFrames = 0;
};
} // namespace tevalon
