#include "RenderOps.h"

#include <cstdio>

namespace tevalon
{
namespace
{
std::string formatGain (float gain)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", (double) gain);
    return text;
}

template <typename Source, typename Destination>
void convertSamples (const Source* source, Destination* destination, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        destination[i] = static_cast<Destination> (source[i]);
}
} // namespace

std::string describeSlotOp (SlotOpKind kind, int first, int second)
{
    const auto pair = std::to_string (first) + " " + std::to_string (second);
    switch (kind)
    {
        case SlotOpKind::clearChannel: return "clear " + std::to_string (first);
        case SlotOpKind::copyChannel: return "copy " + pair;
        case SlotOpKind::addChannel: return "add " + pair;
        case SlotOpKind::clearMidi: return "clearMidi " + std::to_string (first);
        case SlotOpKind::copyMidi: return "copyMidi " + pair;
        case SlotOpKind::addMidi: return "addMidi " + pair;
    }
    return "?";
}

template <typename FloatType>
std::string GainChannelOp<FloatType>::describe() const
{
    return "gain " + std::to_string (channel) + " " + formatGain (gain);
}

template <typename FloatType>
std::string DelayChannelOp<FloatType>::describe() const
{
    return "delay " + std::to_string (channel) + " " + std::to_string (getDelay());
}

//==============================================================================
template <typename FloatType>
ProcessOp<FloatType>::ProcessOp (AudioProcessorGraph::Node::Ptr nodeToProcess,
                                 std::vector<int> map,
                                 int numChannels,
                                 int midiSlotIndex)
    : node (std::move (nodeToProcess)),
      processor (*node->getProcessor()),
      channelMap (std::move (map)),
      totalChannels (juce::jmax (1, numChannels)),
      midiSlot (midiSlotIndex),
      sendAmount (node->getSendAmount()),
      latency (processor.getLatencySamples()),
      numInputChannels (processor.getTotalNumInputChannels())
{
    channelMap.resize ((size_t) juce::jmax ((int) channelMap.size(), totalChannels), 0);
    channelPointers.resize ((size_t) totalChannels, nullptr);

    if (latency > 0)
        for (int i = 0; i < totalChannels; ++i)
            dryDelays.push_back (std::make_unique<DelayChannelOp<FloatType>> (0, latency));
}

template <typename FloatType>
void ProcessOp<FloatType>::prepareBuffers (int blockSize)
{
    if (sendAmount < 1.0f)
        dry.setSize (totalChannels, blockSize);

    if constexpr (std::is_same_v<FloatType, double>)
        floatScratch.setSize (totalChannels, blockSize);
}

template <typename FloatType>
void ProcessOp<FloatType>::freeBuffers()
{
    dry.setSize (1, 1);
    floatScratch.setSize (1, 1);
}

template <typename FloatType>
void ProcessOp<FloatType>::perform (const RenderContext<FloatType>& c)
{
    for (size_t i = 0; i < channelPointers.size(); ++i)
        channelPointers[i] = c.channels[channelMap[i]];

    juce::AudioBuffer<FloatType> buffer (channelPointers.data(), totalChannels, c.numSamples);

    if (processor.isSuspended())
    {
        for (auto* channel : channelPointers)
            juce::FloatVectorOperations::clear (channel, c.numSamples);
        return;
    }

    const bool mixes = sendAmount < 1.0f;

    if (mixes)
        captureDryInput (c.numSamples);

    callProcessor (buffer, c.midiBuffers[midiSlot]);

    if (mixes)
        mixDryPath (c);
}

template <typename FloatType>
void ProcessOp<FloatType>::captureDryInput (int numSamples)
{
    // Channels the processor only writes carry no input: their dry share is silence.
    for (int i = 0; i < totalChannels; ++i)
    {
        auto* d = dry.getWritePointer (i);
        if (i < numInputChannels)
            juce::FloatVectorOperations::copy (d, channelPointers[(size_t) i], numSamples);
        else
            juce::FloatVectorOperations::clear (d, numSamples);
    }
}

template <typename FloatType>
void ProcessOp<FloatType>::mixDryPath (const RenderContext<FloatType>& c)
{
    const int n = c.numSamples;

    if (latency > 0)
    {
        // Line the dry path up with the processor's latency. The delay works in
        // place on the dry channel, which gives the same samples as a round trip
        // through a scratch channel would.
        for (int i = 0; i < totalChannels; ++i)
        {
            FloatType* dryChannel[] = { dry.getWritePointer (i) };
            dryDelays[(size_t) i]->perform ({ dryChannel, c.midiBuffers, c.playHead, n });
        }
    }

    const auto wetGain = (FloatType) sendAmount;
    const auto dryGain = (FloatType) (1.0f - sendAmount);

    for (int i = 0; i < totalChannels; ++i)
    {
        auto* out = channelPointers[(size_t) i];
        auto* d = dry.getWritePointer (i);
        juce::FloatVectorOperations::multiply (out, wetGain, n);
        juce::FloatVectorOperations::multiply (d, dryGain, n);
        juce::FloatVectorOperations::add (out, d, n);
    }
}

template <typename FloatType>
void ProcessOp<FloatType>::callProcessor (juce::AudioBuffer<FloatType>& buffer, juce::MidiBuffer& midi)
{
    const bool bypassed = node->isBypassed();

    if constexpr (std::is_same_v<FloatType, double>)
    {
        if (! processor.isUsingDoublePrecision())
        {
            const int n = buffer.getNumSamples();
            for (int i = 0; i < totalChannels; ++i)
                convertSamples (buffer.getReadPointer (i), floatScratch.getWritePointer (i), n);

            juce::AudioBuffer<float> floatBuffer (floatScratch.getArrayOfWritePointers(), totalChannels, n);
            if (bypassed)
                processor.processBlockBypassed (floatBuffer, midi);
            else
                processor.processBlock (floatBuffer, midi);

            for (int i = 0; i < totalChannels; ++i)
                convertSamples (floatScratch.getReadPointer (i), buffer.getWritePointer (i), n);
            return;
        }
    }

    if (bypassed)
        processor.processBlockBypassed (buffer, midi);
    else
        processor.processBlock (buffer, midi);
}

template <typename FloatType>
std::string ProcessOp<FloatType>::describe() const
{
    std::string text = "process " + std::to_string (node->nodeId) + " [";
    for (size_t i = 0; i < channelMap.size(); ++i)
        text += (i == 0 ? "" : " ") + std::to_string (channelMap[i]);
    return text + "] " + std::to_string (totalChannels) + " midi " + std::to_string (midiSlot);
}

template class GainChannelOp<float>;
template class GainChannelOp<double>;
template class DelayChannelOp<float>;
template class DelayChannelOp<double>;
template class ProcessOp<float>;
template class ProcessOp<double>;
} // namespace tevalon
