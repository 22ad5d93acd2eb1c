// tevalon-render on compressed input (FLAC, Ogg Vorbis) whose header claims a length its data
// does not have: the decoder decides how many frames come out, never the header.
#include "RenderToolSupport.h"

namespace tevalon::test
{
namespace
{
constexpr juce::int64 largestFlacClaim = (juce::int64 (1) << 36) - 1;

/** The samples encoded by the framework's writer for the format, at 16 bits. */
juce::MemoryBlock encode (juce::AudioFormat&& format, const juce::AudioBuffer<float>& samples, double rate)
{
    juce::MemoryBlock bytes;
    {
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream, rate, (unsigned int) samples.getNumChannels(), 16, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            ADD_FAILURE() << "no " << format.getFormatName() << " writer";
            return bytes;
        }
        EXPECT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
    }
    return bytes;
}

/** FLAC's STREAMINFO block with the given count of frames (36 bits) and nothing else true. */
void writeStreamInfo (juce::MemoryOutputStream& out, double rate, int channels, juce::int64 frames)
{
    out.write ("fLaC", 4);
    const unsigned char lastBlockOfTypeStreamInfo[] = {0x80, 0, 0, 34};
    out.write (lastBlockOfTypeStreamInfo, sizeof (lastBlockOfTypeStreamInfo));
    out.writeShortBigEndian (4096); // smallest and largest block size
    out.writeShortBigEndian (4096);
    out.writeRepeatedByte (0, 6); // frame sizes unknown
    const auto packed = ((juce::uint64) rate << 44) | ((juce::uint64) (channels - 1) << 41) |
                        ((juce::uint64) (16 - 1) << 36) | (juce::uint64) frames;
    out.writeInt64BigEndian ((juce::int64) packed);
    out.writeRepeatedByte (0, 16); // no checksum
}

/** 42 bytes: a FLAC header that claims up to 2^36 - 1 frames and not a single frame after it. */
juce::MemoryBlock flacHeaderAlone (juce::int64 claimedFrames)
{
    juce::MemoryOutputStream out;
    writeStreamInfo (out, 8000.0, 2, claimedFrames);
    return out.getMemoryBlock();
}

/** A FLAC file with its STREAMINFO's count of frames replaced. */
juce::MemoryBlock withClaimedFrames (juce::MemoryBlock flac, juce::int64 claimedFrames)
{
    // The count is the low 36 bits of the 64 that start 18 bytes in (after "fLaC", the block
    // header and the block and frame sizes).
    constexpr size_t packedAt = 18;
    auto* bytes = static_cast<juce::uint8*> (flac.getData());
    juce::uint64 packed = juce::ByteOrder::bigEndianInt64 (bytes + packedAt);
    packed = (packed & ~((juce::uint64 (1) << 36) - 1)) | (juce::uint64) claimedFrames;
    for (int i = 0; i < 8; ++i)
        bytes[packedAt + (size_t) i] = (juce::uint8) (packed >> (56 - 8 * i));
    return flac;
}

/** Ogg's page checksum: CRC-32 with the polynomial 0x04c11db7, not reflected, over the page
    with its checksum field zeroed. */
juce::uint32 oggChecksum (const juce::uint8* page, size_t size)
{
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (juce::uint32) page[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

/** An Ogg file whose last page claims the stream ends at the given frame (its granule
    position), its checksum made to match. */
juce::MemoryBlock withLastPageEndingAt (juce::MemoryBlock ogg, juce::int64 frame)
{
    auto* bytes = static_cast<juce::uint8*> (ogg.getData());
    size_t lastPage = 0;
    for (size_t i = 0; i + 27 <= ogg.getSize(); ++i)
        if (std::memcmp (bytes + i, "OggS", 4) == 0)
            lastPage = i;
    auto* page = bytes + lastPage;
    size_t pageSize = 27 + page[26];
    for (int segment = 0; segment < page[26]; ++segment)
        pageSize += page[27 + segment];
    EXPECT_EQ (lastPage + pageSize, ogg.getSize()) << "the last page ends the file";

    for (int i = 0; i < 8; ++i)
        page[6 + i] = (juce::uint8) ((juce::uint64) frame >> (8 * i));
    std::memset (page + 22, 0, 4);
    const auto crc = oggChecksum (page, pageSize);
    for (int i = 0; i < 4; ++i)
        page[22 + i] = (juce::uint8) (crc >> (8 * i));
    return ogg;
}

/** The tool run under a limit on the size of the files it writes, so that a run that writes
    what the header claims instead of what the file holds ends at once (by SIGXFSZ). */
ToolRun runToolWritingAtMost (int kibibytes, const juce::StringArray& arguments)
{
    juce::String command = "ulimit -f " + juce::String (kibibytes) + "; exec '" TEVALON_RENDER_BINARY "'";
    for (const auto& argument : arguments)
        command << " '" << argument << "'";
    return runToolCommand ({"/bin/sh", "-c", command});
}
} // namespace

TEST (RenderToolCompressedInput, TheDecoderNotTheHeaderDecidesHowManyFramesComeOut)
{
    TempFolder temp;
    const auto graph = identityGraph (temp).getFullPathName();
    constexpr double rate = 8000.0;
    constexpr int framesHeld = 3000;
    const auto signal = testSignal (2, framesHeld);
    const auto flac = encode (juce::FlacAudioFormat(), signal, rate);
    const auto ogg = encode (juce::OggVorbisAudioFormat(), signal, rate);

    const struct
    {
        const char* what;
        const char* fileName;
        juce::MemoryBlock bytes;
        juce::StringArray options;
        int framesOut;
        int untrimmed = 0; // frames a decoder may add when the stream hides where it ends
    } rows[] = {
        {"a FLAC header claiming 2^36 - 1 frames, without any", "in.flac", flacHeaderAlone (largestFlacClaim), {}, 0},
        {"the same with a tail", "in.flac", flacHeaderAlone (largestFlacClaim), {"--tail", "0.001"}, 8},
        {"a FLAC claiming 2^36 - 1 frames", "in.flac", withClaimedFrames (flac, largestFlacClaim), {}, framesHeld},
        {"a FLAC claiming fewer frames than it holds", "in.flac", withClaimedFrames (flac, 1000), {}, framesHeld},
        {"a FLAC claiming no count", "in.flac", withClaimedFrames (flac, 0), {}, framesHeld},
        {"a FLAC that tells the truth, with a tail", "in.flac", flac, {"--tail", "0.001"}, framesHeld + 8},
        {"an Ogg Vorbis file", "in.ogg", ogg, {}, framesHeld},
        // Without a true end the decoder keeps all of the last packet: at most half of
        // Vorbis's longest block beyond the frames written.
        {"an Ogg Vorbis file whose last page claims 2^40 frames",
         "in.ogg",
         withLastPageEndingAt (ogg, juce::int64 (1) << 40),
         {},
         framesHeld,
         4096},
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto in = temp.file (row.fileName);
        const auto out = temp.file ("out.wav");
        out.deleteFile();
        ASSERT_TRUE (in.replaceWithData (row.bytes.getData(), row.bytes.getSize()));

        juce::StringArray arguments{graph, in.getFullPathName(), out.getFullPathName()};
        arguments.addArray (row.options);
        // Far more than the largest right answer (24 kB of frames), far less than any claim.
        const auto run = runToolWritingAtMost (1024, arguments);
        if (run.exitCode != 0)
        {
            ADD_FAILURE() << "exit code " << run.exitCode << ": " << run.output;
            continue;
        }
        EXPECT_EQ (run.output, "");
        const auto rendered = readWav (out);
        EXPECT_GE (rendered.samples.getNumSamples(), row.framesOut);
        EXPECT_LE (rendered.samples.getNumSamples(), row.framesOut + row.untrimmed);
        EXPECT_EQ (rendered.sampleRate, rate);
        // FLAC is lossless, and the signal's steps fit its 16 bits.
        if (in.hasFileExtension ("flac") && row.framesOut >= framesHeld &&
            rendered.samples.getNumSamples() >= framesHeld)
        {
            EXPECT_LT (maxDifference (rendered.samples, signal, 1.0f), 1.0e-4f);
        }
    }
}
} // namespace tevalon::test
