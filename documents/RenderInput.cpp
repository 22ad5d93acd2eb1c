#include "RenderInput.h"

#include <cmath>

namespace tevalon
{
/** Passes reads on to the input (without owning it) and counts the bytes asked for that it
    did not have: a reader fills those with zeros, which for an uncompressed file means frames
    it does not hold. */
class RenderInput::WatchedStream : public juce::InputStream
{
public:
    explicit WatchedStream (juce::InputStream& s) : source (s) {}

    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return source.isExhausted(); }
    juce::int64 getPosition() override { return source.getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source.setPosition (newPosition); }

    int read (void* destination, int numBytes) override
    {
        const int got = source.read (destination, numBytes);
        if (got < numBytes)
            missingBytes += numBytes - juce::jmax (0, got);
        return got;
    }

    juce::int64 missingBytes = 0;

private:
    juce::InputStream& source;
};

RenderInput::RenderInput()
{
    // The compressed formats are read by CompressedInput, which follows the data rather than
    // the header's count of frames.
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
}

RenderInput::~RenderInput() = default;

juce::Result RenderInput::open (const juce::File& file)
{
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return juce::Result::fail (stream->getStatus().getErrorMessage());
    return open (std::move (stream));
}

juce::Result RenderInput::open (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return juce::Result::fail ("it cannot be read");
    source = std::move (stream);
    const auto start = source->getPosition();

    auto watchedStream = std::make_unique<WatchedStream> (*source);
    auto* streamPointer = watchedStream.get();
    reader.reset (formats.createReaderFor (std::move (watchedStream)));

    juce::int64 channels = 0, claimedFrames = 0;
    double rate = 0.0;
    if (reader != nullptr)
    {
        watched = streamPointer;
        channels = reader->numChannels;
        rate = reader->sampleRate;
        claimedFrames = reader->lengthInSamples;
    }
    else if (source->setPosition (start) && (compressed = CompressedInput::open (*source)) != nullptr)
    {
        channels = compressed->getNumChannels();
        rate = compressed->getSampleRate();
        claimedFrames = compressed->getClaimedFrames();
    }

    if (channels < 1)
        return juce::Result::fail ("not an audio file this tool reads");
    if (channels > maxChannels)
        return juce::Result::fail ("it has " + juce::String (channels) + " channels; at most " +
                                   juce::String (maxChannels) + " are supported");
    if (! (rate >= minSampleRate && rate <= maxSampleRate))
        return juce::Result::fail ("its sample rate of " + juce::String (rate) + " Hz is outside the supported " +
                                   juce::String ((int) minSampleRate) + " to " + juce::String ((int) maxSampleRate) +
                                   " Hz");

    numChannels = (int) channels;
    sampleRate = rate;
    expectedFrames = juce::jmax ((juce::int64) 0, claimedFrames);
    return reader != nullptr ? openUncompressed() : juce::Result::ok();
}

juce::Result RenderInput::openUncompressed()
{
    // Uncompressed frames have a fixed size; at most the real one, so a count of frames
    // missing from a short file is never too small. Their readers copy through a buffer of a
    // few kilobytes and never move on when a frame is larger, so the sample size is checked.
    const auto bits = reader->bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return juce::Result::fail ("its sample size of " + juce::String (bits) + " bits is not one of 8, 16, 24 or 32");
    bytesPerFrame = juce::jmax (1, numChannels * (int) reader->bitsPerSample / 8);
    const auto fileSize = watched->getTotalLength();
    if (fileSize >= 0)
        expectedFrames = juce::jmin (expectedFrames, fileSize / bytesPerFrame);
    return juce::Result::ok();
}

int RenderInput::readNext (juce::AudioBuffer<float>& buffer, int numFrames)
{
    jassert ((reader != nullptr || compressed != nullptr) && buffer.getNumChannels() >= numChannels &&
             buffer.getNumSamples() >= numFrames);
    const int held = ended                   ? 0
                     : compressed != nullptr ? compressed->read (buffer, numFrames)
                                             : readUncompressed (buffer, numFrames);
    if (held < numFrames)
    {
        buffer.clear (held, numFrames - held);
        ended = true;
    }
    position += held;
    return held;
}

int RenderInput::readUncompressed (juce::AudioBuffer<float>& buffer, int numFrames)
{
    const int wanted = (int) juce::jmin ((juce::int64) numFrames, reader->lengthInSamples - position);
    if (wanted <= 0)
        return 0;

    watched->missingBytes = 0;
    reader->read (&buffer, 0, wanted, position, true, true);
    if (watched->missingBytes == 0)
        return wanted;
    const auto missingFrames = (watched->missingBytes + bytesPerFrame - 1) / bytesPerFrame;
    return (int) juce::jmax ((juce::int64) 0, (juce::int64) wanted - missingFrames);
}
} // namespace tevalon
