#include "RenderOps.h"

#include "AudioGraphIOProcessor.h"
#include "GraphRenderSequence.h"

#include <cstdio>
#include <cstring>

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

/** An audio I/O node of this kind with no send mix: its op does the node's work itself. */
bool isAudioIO (const AudioProcessorGraph::Node& node, AudioProcessorGraph::AudioGraphIOProcessor::IOKind kind)
{
    const auto* io = node.getIOProcessor();
    return io != nullptr && io->getKind() == kind && node.getSendAmount() >= 1.0f;
}

/** Swaps two runs of samples that do not overlap, 16 bytes at a time: std::swap_ranges
    compiles to one sample per step. */
template <typename FloatType> void swapSamples (FloatType* a, FloatType* b, int numSamples) noexcept
{
    constexpr int perStep = (int) (16 / sizeof (FloatType));
    int i = 0;
    for (; i + perStep <= numSamples; i += perStep)
    {
        unsigned char fromA[16], fromB[16];
        std::memcpy (fromA, a + i, sizeof (fromA));
        std::memcpy (fromB, b + i, sizeof (fromB));
        std::memcpy (a + i, fromB, sizeof (fromB));
        std::memcpy (b + i, fromA, sizeof (fromA));
    }
    for (; i < numSamples; ++i)
        std::swap (a[i], b[i]);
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

template <typename FloatType> void ChannelChainOp<FloatType>::perform (const RenderContext<FloatType>& c)
{
    auto* out = c.channels[slot];
    const auto* in = sourceSlot >= 0 ? c.channels[sourceSlot] : out;
    const int n = c.numSamples;

    // The mix is a second pass over what the first just wrote, still in the
    // first-level cache: the framework's loops run four samples at a time, where
    // one fused loop over three channels that may alias would run one.
    if (hasGainStep)
        juce::FloatVectorOperations::copyWithMultiply (out, in, (FloatType) gain, n);
    else if (in != out)
        juce::FloatVectorOperations::copy (out, in, n);

    if (mixSlot >= 0)
        juce::FloatVectorOperations::add (c.channels[mixSlot], out, n);
}

template <typename FloatType> std::string ChannelChainOp<FloatType>::describe() const
{
    std::string text;
    if (sourceSlot >= 0)
        text = describeSlotOp (SlotOpKind::copyChannel, sourceSlot, slot);
    if (hasGainStep)
        text += (text.empty() ? "" : "\n") + ("gain " + std::to_string (slot) + " " + formatGain (gain));
    if (mixSlot >= 0)
        text += (text.empty() ? "" : "\n") + describeSlotOp (SlotOpKind::addChannel, slot, mixSlot);
    return text;
}

template <typename FloatType> std::string AddScaledChannelOp<FloatType>::describe() const
{
    return "addScaled " + std::to_string (sourceSlot) + " " + std::to_string (mixSlot) + " " + formatGain (gain);
}

template <typename FloatType> std::string GainChannelOp<FloatType>::describe() const
{
    return "gain " + std::to_string (channel) + " " + formatGain (gain);
}

template <typename FloatType> void DelayChannelOp<FloatType>::perform (const RenderContext<FloatType>& c)
{
    auto* data = c.channels[channel];
    const int size = (int) line.size();

    for (int done = 0; done < c.numSamples;)
    {
        const int run = juce::jmin (c.numSamples - done, size - position);
        swapSamples (data + done, line.data() + position, run);
        done += run;
        position += run;
        if (position == size)
            position = 0;
    }
}

template <typename FloatType> std::string DelayChannelOp<FloatType>::describe() const
{
    return "delay " + std::to_string (channel) + " " + std::to_string (getDelay());
}

//==============================================================================
//==============================================================================
template <typename FloatType>
ProcessOp<FloatType>::ProcessOp (AudioProcessorGraph::Node::Ptr nodeToProcess, std::vector<int> map, int numChannels,
                                 int midiSlotIndex)
    : plain (nodeToProcess->getIOProcessor() == nullptr && nodeToProcess->getSendAmount() >= 1.0f),
      audioInput (isAudioIO (*nodeToProcess, AudioProcessorGraph::AudioGraphIOProcessor::AudioInput)),
      audioOutput (isAudioIO (*nodeToProcess, AudioProcessorGraph::AudioGraphIOProcessor::AudioOutput)),
      midiSlot (midiSlotIndex),
      processor (*nodeToProcess->getProcessor()),
      bypassFlag (nodeToProcess->getBypassFlag()),
      node (std::move (nodeToProcess)),
      channelMap (std::move (map)),
      io (node->getIOProcessor()),
      totalChannels (juce::jmax (1, numChannels)),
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

template <typename FloatType> void ProcessOp<FloatType>::prepareBuffers (const PrepareContext<FloatType>& context)
{
    dry = context.dryScratch;
    floatScratch = context.floatScratch;
    sequence = context.sequence;
    mapChannels (context.channels);
    preparedView.setSize (0, 0);
    const bool wide = totalChannels >= ChannelViews<FloatType>::firstWideCount;
    if (io == nullptr && ! wide)
        preparedView.setDataToReferTo (channelPointers.data(), totalChannels, context.blockSize);
    if (io == nullptr && wide)
        views.prepare (channelPointers.data(), totalChannels, context.blockSize);
    if constexpr (std::is_same_v<FloatType, double>)
        if (io == nullptr)
            floatViews.prepare (floatScratch->getArrayOfWritePointers(), totalChannels, context.blockSize);
}

template <typename FloatType> void ProcessOp<FloatType>::freeBuffers()
{
    dry = nullptr;
    floatScratch = nullptr;
    sequence = nullptr;
    preparedView.setSize (0, 0);
    views.release();
    floatViews.release();
}

template <typename FloatType> void ProcessOp<FloatType>::mapChannels (FloatType* const* channels)
{
    for (size_t i = 0; i < channelPointers.size(); ++i)
        channelPointers[i] = channels[channelMap[i]];
}

template <typename FloatType> void ProcessOp<FloatType>::perform (const RenderContext<FloatType>& c)
{
    // Most nodes of a live rig: a plug-in, its own precision, no send mix. At
    // small blocks every instruction here shows, so this path is kept flat: it
    // saves no registers and ends in the processor's own call.
    if constexpr (std::is_same_v<FloatType, float>)
    {
        if (plain && preparedView.getNumSamples() == c.numSamples && ! processor.isSuspended())
        {
            // A processor may have marked the view cleared last block; the samples have moved on.
            preparedView.setNotClear();
            auto& midi = c.midiBuffers[midiSlot];
            if (bypassFlag.load (std::memory_order_relaxed))
                processor.processBlockBypassed (preparedView, midi);
            else
                processor.processBlock (preparedView, midi);
            return;
        }
    }

    performOtherwise (c);
}

template <typename FloatType> void ProcessOp<FloatType>::performOtherwise (const RenderContext<FloatType>& c)
{
    if (processor.isSuspended())
    {
        for (auto* channel : channelPointers)
            juce::FloatVectorOperations::clear (channel, c.numSamples);
        return;
    }

    if (performAudioIO (c.numSamples))
        return;

    const bool mixes = sendAmount < 1.0f;

    if (mixes)
        captureDryInput (c.numSamples);

    callProcessor (c.numSamples, c.midiBuffers[midiSlot]);

    if (mixes)
        mixDryPath (c);
}

template <typename FloatType> bool ProcessOp<FloatType>::performAudioIO (int numSamples) noexcept
{
    // Every block passes through the two audio I/O nodes, so their work is done
    // here on the sequence directly; a bypassed one takes the processor's path.
    if (! (audioInput || audioOutput) || sequence == nullptr || bypassFlag.load (std::memory_order_relaxed))
        return false;

    if (audioInput)
        sequence->copyInputInto (channelPointers.data(),
                                 juce::jmin (totalChannels, processor.getTotalNumOutputChannels()), numSamples);
    else
        sequence->mixIntoOutput (channelPointers.data(),
                                 juce::jmin (totalChannels, processor.getTotalNumInputChannels()), numSamples);
    return true;
}

template <typename FloatType> void ProcessOp<FloatType>::captureDryInput (int numSamples)
{
    // Channels the processor only writes carry no input: their dry share is silence.
    for (int i = 0; i < totalChannels; ++i)
    {
        auto* d = dry->getWritePointer (i);
        if (i < numInputChannels)
            juce::FloatVectorOperations::copy (d, channelPointers[(size_t) i], numSamples);
        else
            juce::FloatVectorOperations::clear (d, numSamples);
    }
}

template <typename FloatType> void ProcessOp<FloatType>::mixDryPath (const RenderContext<FloatType>& c)
{
    const int n = c.numSamples;

    if (latency > 0)
    {
        // Line the dry path up with the processor's latency. The delay works in
        // place on the dry channel, which gives the same samples as a round trip
        // through a scratch channel would.
        for (int i = 0; i < totalChannels; ++i)
        {
            FloatType* dryChannel[] = {dry->getWritePointer (i)};
            dryDelays[(size_t) i]->perform ({dryChannel, c.midiBuffers, c.playHead, n});
        }
    }

    const auto wetGain = (FloatType) sendAmount;
    const auto dryGain = (FloatType) (1.0f - sendAmount);

    for (int i = 0; i < totalChannels; ++i)
    {
        auto* out = channelPointers[(size_t) i];
        auto* d = dry->getWritePointer (i);
        juce::FloatVectorOperations::multiply (out, wetGain, n);
        juce::FloatVectorOperations::multiply (d, dryGain, n);
        juce::FloatVectorOperations::add (out, d, n);
    }
}

template <typename FloatType> void ProcessOp<FloatType>::callProcessor (int numSamples, juce::MidiBuffer& midi)
{
    const bool bypassed = bypassFlag.load (std::memory_order_relaxed);

    if (io != nullptr)
    {
        io->processChannels (channelPointers.data(), totalChannels, numSamples, midi, bypassed);
        return;
    }

    if constexpr (std::is_same_v<FloatType, double>)
    {
        if (! processor.isUsingDoublePrecision())
        {
            for (int i = 0; i < totalChannels; ++i)
                convertSamples (channelPointers[(size_t) i], floatScratch->getWritePointer (i), numSamples);

            auto& floatBuffer = floatViews.get (numSamples);
            if (bypassed)
                processor.processBlockBypassed (floatBuffer, midi);
            else
                processor.processBlock (floatBuffer, midi);

            for (int i = 0; i < totalChannels; ++i)
                convertSamples (floatScratch->getReadPointer (i), channelPointers[(size_t) i], numSamples);
            return;
        }
    }

    auto& buffer = viewFor (numSamples);
    if (bypassed)
        processor.processBlockBypassed (buffer, midi);
    else
        processor.processBlock (buffer, midi);
}

template <typename FloatType> juce::AudioBuffer<FloatType>& ProcessOp<FloatType>::viewFor (int numSamples) noexcept
{
    if (preparedView.getNumChannels() == 0)
        return views.get (numSamples); // wide

    // A shorter block re-points the view; the next full one, back on this path, re-points it again.
    if (preparedView.getNumSamples() != numSamples)
        preparedView.setDataToReferTo (channelPointers.data(), totalChannels, numSamples);
    preparedView.setNotClear();
    return preparedView;
}

template <typename FloatType> std::string ProcessOp<FloatType>::describe() const
{
    std::string text = "process " + std::to_string (node->nodeId) + " [";
    for (size_t i = 0; i < channelMap.size(); ++i)
        text += (i == 0 ? "" : " ") + std::to_string (channelMap[i]);
    return text + "] " + std::to_string (totalChannels) + " midi " + std::to_string (midiSlot);
}

template class ChannelChainOp<float>;
template class ChannelChainOp<double>;
template class AddScaledChannelOp<float>;
template class AddScaledChannelOp<double>;
template class GainChannelOp<float>;
template class GainChannelOp<double>;
template class DelayChannelOp<float>;
template class DelayChannelOp<double>;
template class ProcessOp<float>;
template class ProcessOp<double>;
} // namespace tevalon
