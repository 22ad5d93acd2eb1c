#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace tevalon
{
/** Sample storage for a juce::AudioBuffer whose channels each start on a cache line.

    A juce::AudioBuffer that owns its samples puts them right after its channel list,
    so its channels are only as aligned as the channel count happens to make them:
    with an odd number of list entries every vector load of every op straddles a
    cache line boundary once in four. That costs time on each sample without costing
    a single instruction more. Here the buffer refers to storage of our own, each
    channel starting on a 64-byte boundary. The stride is one line longer than the
    block needs, so that neighbouring channels of a power-of-two block length do not
    start at the same offset within 4 KiB. */
template <typename FloatType> class AlignedChannels
{
public:
    static constexpr size_t lineBytes = 64;

    /** Re-points the buffer at numChannels cleared channels of numSamples samples
        (off the audio thread: this allocates). */
    void allocate (juce::AudioBuffer<FloatType>& buffer, int numChannels, int numSamples)
    {
        numChannels = juce::jmax (1, numChannels);
        numSamples = juce::jmax (1, numSamples);

        const size_t stride = channelStride (numSamples);
        storage.calloc (stride * (size_t) numChannels + lineBytes / sizeof (FloatType));

        auto* first = storage.get();
        const auto misalignment = reinterpret_cast<std::uintptr_t> (first) % lineBytes;
        if (misalignment != 0)
            first += (lineBytes - misalignment) / sizeof (FloatType);

        // The buffer copies the channel pointers into a list of its own.
        std::vector<FloatType*> pointers ((size_t) numChannels);
        for (size_t i = 0; i < pointers.size(); ++i)
            pointers[i] = first + i * stride;

        buffer.setDataToReferTo (pointers.data(), numChannels, numSamples);
    }

    /** Frees the storage, leaving the buffer with one silent sample of its own. */
    void release (juce::AudioBuffer<FloatType>& buffer)
    {
        buffer.setSize (1, 1);
        buffer.clear();
        storage.free();
    }

    /** Samples from one channel's start to the next one's. */
    static size_t channelStride (int numSamples) noexcept
    {
        constexpr size_t perLine = lineBytes / sizeof (FloatType);
        const size_t rounded = ((size_t) numSamples + perLine - 1) / perLine * perLine;
        return rounded + perLine;
    }

private:
    juce::HeapBlock<FloatType> storage;
};
} // namespace tevalon
