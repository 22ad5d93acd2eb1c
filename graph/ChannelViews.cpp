/*
 * Sets up the buffers that get() hands out: below 32 channels one buffer that is re-pointed when
 * the length changes, otherwise one per length, with length n at index n - 1.
 */
#include "ChannelViews.h"

namespace tevalon
{
template <typename FloatType>
void ChannelViews<FloatType>::prepare (FloatType* const* channels, int numChannels, int maxSamples)
{
    pointers = channels;
    count = numChannels;
    // get() tells the two cases apart by this vector being empty, so a narrow prepare() after a
    // wide one has to clear it.
    byLength.clear();
    if (numChannels < firstWideCount)
    {
        narrow.setDataToReferTo (channels, numChannels, maxSamples);
        return;
    }

    byLength.reserve ((size_t) maxSamples);
    for (int n = 1; n <= maxSamples; ++n)
        byLength.emplace_back (channels, numChannels, n);
}

template <typename FloatType>
juce::AudioBuffer<FloatType>& ChannelViews<FloatType>::repointNarrow (int numSamples) noexcept
{
    narrow.setDataToReferTo (pointers, count, numSamples);
    return narrow;
}

template <typename FloatType> void ChannelViews<FloatType>::release()
{
    byLength.clear();
    byLength.shrink_to_fit();
}

template class ChannelViews<float>;
template class ChannelViews<double>;
} // namespace tevalon
