#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace tevalon
{
/** juce::AudioBuffers over a fixed set of channel pointers, for any block length
    up to the prepared one, handed out without allocating. A juce::AudioBuffer
    that refers to 32 or more channels allocates its channel list, so for such a
    width one buffer per block length is built when the sequence is prepared;
    narrower ones are re-pointed every block. */
template <typename FloatType> class ChannelViews
{
public:
    /** The channel array must stay put until the next prepare() or release(). */
    void prepare (FloatType* const* channels, int numChannels, int maxSamples);
    void release();

    /** The channels with numSamples samples (1 to the prepared maximum). A
        buffer handed out before may come back marked as cleared by the
        processor that had it; that mark is dropped, as the samples have moved on. */
    juce::AudioBuffer<FloatType>& get (int numSamples) noexcept
    {
        auto& buffer = byLength.empty() ? narrow : byLength[(size_t) numSamples - 1];
        if (buffer.getNumSamples() != numSamples)
            return repointNarrow (numSamples); // only narrow ones change length
        buffer.setNotClear();
        return buffer;
    }

    /** Widths from here up are prepared per block length. */
    static constexpr int firstWideCount = 32;

private:
    // Out of line: kept off the path of a block as long as the prepared one.
    [[gnu::noinline]] juce::AudioBuffer<FloatType>& repointNarrow (int numSamples) noexcept;

    FloatType* const* pointers = nullptr;
    int count = 0;
    juce::AudioBuffer<FloatType> narrow;
    std::vector<juce::AudioBuffer<FloatType>> byLength;
};
} // namespace tevalon
