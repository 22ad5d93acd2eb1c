#include "CompressedInput.h"

#include <FLAC/stream_decoder.h>
// The header's static callbacks work on FILE pointers, which this reader never uses.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <climits>
#include <cmath>

namespace tevalon
{
namespace
{
/** Bytes from the stream for a decoder's read callback: at most what fits an int. */
int readFrom (juce::InputStream& stream, void* destination, size_t bytes)
{
    return stream.read (destination, (int) std::min (bytes, (size_t) INT_MAX));
}

//==============================================================================
/** libFLAC's stream decoder, one frame at a time. A frame holds at most 65535 samples per
    channel (its header's block size), so that is all the memory it takes. */
class FlacInput final : public CompressedInput
{
public:
    explicit FlacInput (juce::InputStream& source) : stream (source) {}

    ~FlacInput() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    /** Whether the stream starts with FLAC's metadata and its stream information. */
    bool open()
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr ||
            FLAC__stream_decoder_init_stream (decoder, readBytes, nullptr, nullptr, nullptr, nullptr, takeFrame,
                                              takeMetadata, ignoreError, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        return FLAC__stream_decoder_process_until_end_of_metadata (decoder) && numChannels > 0 && sampleRate > 0.0;
    }

    int read (juce::AudioBuffer<float>& buffer, int numFrames) override
    {
        int done = 0;
        while (done < numFrames)
        {
            if (pendingStart == pendingEnd && ! decodeNextFrame())
                break;
            const int count = juce::jmin (numFrames - done, pendingEnd - pendingStart);
            for (int channel = 0; channel < numChannels; ++channel)
                buffer.copyFrom (channel, done, pending, channel, pendingStart, count);
            pendingStart += count;
            done += count;
        }
        return done;
    }

private:
    /** False once the decoder has no more frames: at the end of the data, or when it gave up. */
    bool decodeNextFrame()
    {
        while (! finished && pendingStart == pendingEnd)
        {
            // A call decodes one frame, or skips bytes it cannot read as one; each call moves
            // through the stream, so the loop ends with the data.
            if (! FLAC__stream_decoder_process_single (decoder))
                finished = true;
            const auto state = FLAC__stream_decoder_get_state (decoder);
            if (state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC && state != FLAC__STREAM_DECODER_READ_FRAME)
                finished = true;
        }
        return pendingStart < pendingEnd;
    }

    FLAC__StreamDecoderWriteStatus keepFrame (const FLAC__Frame& frame, const FLAC__int32* const samples[])
    {
        const int frames = (int) frame.header.blocksize;
        const int bits = (int) frame.header.bits_per_sample;
        if (bits < 4 || bits > 32)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;

        pending.setSize (numChannels, frames, false, false, true);
        const float scale = std::ldexp (1.0f, 1 - bits);
        const int channelsInFrame = juce::jmin (numChannels, (int) frame.header.channels);
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* destination = pending.getWritePointer (channel);
            if (channel >= channelsInFrame)
            {
                juce::FloatVectorOperations::clear (destination, frames);
                continue;
            }
            for (int i = 0; i < frames; ++i)
                destination[i] = (float) samples[channel][i] * scale;
        }
        pendingStart = 0;
        pendingEnd = frames;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void keepStreamInfo (const FLAC__StreamMetadata_StreamInfo& info)
    {
        numChannels = (int) info.channels;
        sampleRate = (double) info.sample_rate;
        claimedFrames = (juce::int64) info.total_samples;
    }

    static FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte bytes[], size_t* size,
                                                    void* self)
    {
        const int got = readFrom (static_cast<FlacInput*> (self)->stream, bytes, *size);
        *size = (size_t) juce::jmax (0, got);
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderWriteStatus takeFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                     const FLAC__int32* const samples[], void* self)
    {
        return static_cast<FlacInput*> (self)->keepFrame (*frame, samples);
    }

    static void takeMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
    {
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<FlacInput*> (self)->keepStreamInfo (metadata->data.stream_info);
    }

    // A damaged frame is skipped: the decoder looks for the next one by itself.
    static void ignoreError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    juce::InputStream& stream;
    FLAC__StreamDecoder* decoder = nullptr;
    juce::AudioBuffer<float> pending;
    int pendingStart = 0, pendingEnd = 0;
    bool finished = false;
};

//==============================================================================
/** libvorbisfile on a stream it cannot seek: it then takes no length from the last page, and
    hands out at most one packet's frames per call. */
class OggVorbisInput final : public CompressedInput
{
public:
    explicit OggVorbisInput (juce::InputStream& source) : stream (source) {}

    ~OggVorbisInput() override
    {
        if (opened)
            ov_clear (&file);
    }

    /** Whether the stream starts an Ogg stream of Vorbis. */
    bool open()
    {
        // On failure the library has cleaned up after itself.
        opened = ov_open_callbacks (this, &file, nullptr, 0, {readBytes, nullptr, nullptr, nullptr}) == 0;
        if (! opened)
            return false;
        if (const auto* info = ov_info (&file, -1))
        {
            numChannels = info->channels;
            sampleRate = (double) info->rate;
        }
        return numChannels > 0 && sampleRate > 0.0;
    }

    int read (juce::AudioBuffer<float>& buffer, int numFrames) override
    {
        int done = 0;
        while (done < numFrames && ! finished)
        {
            float** samples = nullptr;
            int section = 0;
            const long got = ov_read_float (&file, &samples, numFrames - done, &section);
            if (got == OV_HOLE)
                continue; // pages went missing; the decoder carries on after them
            if (got <= 0)
            {
                finished = true;
                break;
            }
            // A chained stream may change its channel count from one link to the next.
            const auto* info = ov_info (&file, -1);
            const int channelsInLink = info != nullptr ? juce::jmin (numChannels, info->channels) : 0;
            for (int channel = 0; channel < numChannels; ++channel)
            {
                if (channel < channelsInLink)
                    buffer.copyFrom (channel, done, samples[channel], (int) got);
                else
                    buffer.clear (channel, done, (int) got);
            }
            done += (int) got;
        }
        return done;
    }

private:
    static size_t readBytes (void* destination, size_t size, size_t count, void* self)
    {
        // The library takes a nonzero errno at the end of the data for a failed read.
        errno = 0;
        if (size == 0)
            return 0;
        const int got = readFrom (static_cast<OggVorbisInput*> (self)->stream, destination, size * count);
        return (size_t) juce::jmax (0, got) / size;
    }

    juce::InputStream& stream;
    OggVorbis_File file{};
    bool opened = false, finished = false;
};

template <typename Input> std::unique_ptr<CompressedInput> tryOpen (juce::InputStream& stream, juce::int64 start)
{
    if (! stream.setPosition (start))
        return nullptr;
    auto input = std::make_unique<Input> (stream);
    if (! input->open())
        return nullptr;
    return input;
}
} // namespace

std::unique_ptr<CompressedInput> CompressedInput::open (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    if (auto flac = tryOpen<FlacInput> (stream, start))
        return flac;
    return tryOpen<OggVorbisInput> (stream, start);
}
} // namespace tevalon
