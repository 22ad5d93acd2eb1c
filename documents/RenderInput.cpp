#include "RenderInput.h"

#include <cmath>

namespace tevalon
{
/** Passes reads on and counts the bytes asked for that the source did not have: a reader
    fills those with zeros, which for an uncompressed file means frames it does not hold. */
class RenderInput::WatchedStream : public juce::InputStream
{
public:
    explicit WatchedStream (std::unique_ptr<juce::InputStream> s) : source (std::move (s)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

    int read (void* destination, int numBytes) override
    {
        const int got = source->read (destination, numBytes);
        if (got < numBytes)
            missingBytes += numBytes - juce::jmax (0, got);
        return got;
    }

    juce::int64 missingBytes = 0;

private:
    std::unique_ptr<juce::InputStream> source;
};

RenderInput::RenderInput()
{
    formats.registerBasicFormats();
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

    auto watchedStream = std::make_unique<WatchedStream> (std::move (stream));
    auto* streamPointer = watchedStream.get();
    reader.reset (formats.createReaderFor (std::move (watchedStream)));
    if (reader == nullptr || reader->numChannels < 1)
        return juce::Result::fail ("not an audio file this tool reads");
    watched = streamPointer;

    if (reader->numChannels > (unsigned int) maxChannels)
        return juce::Result::fail ("it has " + juce::String (reader->numChannels) + " channels; at most " +
                                   juce::String (maxChannels) + " are supported");
    if (! (reader->sampleRate >= minSampleRate && reader->sampleRate <= maxSampleRate))
        return juce::Result::fail ("its sample rate of " + juce::String (reader->sampleRate) +
                                   " Hz is outside the supported " + juce::String ((int) minSampleRate) + " to " +
                                   juce::String ((int) maxSampleRate) + " Hz");

    numChannels = (int) reader->numChannels;
    sampleRate = reader->sampleRate;
    expectedFrames = juce::jmax ((juce::int64) 0, reader->lengthInSamples);

    // Uncompressed frames have a fixed size; at most the real one, so a count of frames
    // missing from a short file is never too small. Their readers copy through a buffer of a
    // few kilobytes and never move on when a frame is larger, so the sample size is checked.
    const auto formatName = reader->getFormatName();
    if (formatName == juce::WavAudioFormat().getFormatName() || formatName == juce::AiffAudioFormat().getFormatName())
    {
        const auto bits = reader->bitsPerSample;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return juce::Result::fail ("its sample size of " + juce::String (bits) +
                                       " bits is not one of 8, 16, 24 or 32");
        bytesPerFrame = juce::jmax (1, numChannels * (int) reader->bitsPerSample / 8);
        const auto fileSize = watched->getTotalLength();
        if (fileSize >= 0)
            expectedFrames = juce::jmin (expectedFrames, fileSize / bytesPerFrame);
    }
    return juce::Result::ok();
}

int RenderInput::readNext (juce::AudioBuffer<float>& buffer, int numFrames)
{
    jassert (reader != nullptr && buffer.getNumChannels() >= numChannels && buffer.getNumSamples() >= numFrames);
    const int wanted = ended ? 0 : (int) juce::jmin ((juce::int64) numFrames, reader->lengthInSamples - position);
    if (wanted <= 0)
    {
        ended = true;
        buffer.clear (0, numFrames);
        return 0;
    }

    watched->missingBytes = 0;
    reader->read (&buffer, 0, wanted, position, true, true);

    int held = wanted;
    if (bytesPerFrame > 0 && watched->missingBytes > 0)
    {
        const auto missingFrames = (watched->missingBytes + bytesPerFrame - 1) / bytesPerFrame;
        held = (int) juce::jmax ((juce::int64) 0, (juce::int64) wanted - missingFrames);
    }
    if (held < numFrames)
    {
        buffer.clear (held, numFrames - held);
        ended = true;
    }
    position += held;
    return held;
}
} // namespace tevalon
