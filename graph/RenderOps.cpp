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
    return io != nullptr && io->getKind() == kind && ! node.mixesDryInput();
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
    if (gain.has_value())
        gain->apply (c, out, in);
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
    if (gain.has_value())
        text += (text.empty() ? "" : "\n") + ("gain " + std::to_string (slot) + " " + formatGain (gain->current()));
    if (mixSlot >= 0)
        text += (text.empty() ? "" : "\n") + describeSlotOp (SlotOpKind::addChannel, slot, mixSlot);
    return text;
}

template <typename FloatType> std::string AddScaledChannelOp<FloatType>::describe() const
{
    return "addScaled " + std::to_string (sourceSlot) + " " + std::to_string (mixSlot) + " " +
           formatGain (gain.current());
}

template <typename FloatType> std::string GainChannelOp<FloatType>::describe() const
{
    return "gain " + std::to_string (channel) + " " + formatGain (gain.current());
}

template <typename FloatType> void delayThrough (DelayLine<FloatType>& line, FloatType* data, int numSamples) noexcept
{
    const int size = (int) line.samples.size();
    for (int done = 0; done < numSamples;)
    {
        const int run = juce::jmin (numSamples - done, size - line.position);
        swapSamples (data + done, line.samples.data() + line.position, run);
        done += run;
        line.position += run;
        if (line.position == size)
            line.position = 0;
    }
}

template <typename FloatType> void DelayChannelOp<FloatType>::perform (const RenderContext<FloatType>& c)
{
    auto* data = c.channels[channel];
    delayThrough (*line, data, c.numSamples);
    if (gain.has_value())
        gain->applyInPlace (c, data);
}

template <typename FloatType> std::string DelayChannelOp<FloatType>::describe() const
{
    auto text = "delay " + std::to_string (channel) + " " + std::to_string (getDelay());
    if (gain.has_value())
        text += "\ngain " + std::to_string (channel) + " " + formatGain (gain->current());
    return text;
}

//==============================================================================
template <typename FloatType>
ProcessOp<FloatType>::ProcessOp (AudioProcessorGraph::Node::Ptr nodeToProcess, std::vector<int> map, int numChannels,
                                 int midiSlotIndex, std::vector<LinePtr> lines)
    : plain (nodeToProcess->getIOProcessor() == nullptr && ! nodeToProcess->mixesDryInput()),
      audioInput (isAudioIO (*nodeToProcess, AudioProcessorGraph::AudioGraphIOProcessor::AudioInput)),
      audioOutput (isAudioIO (*nodeToProcess, AudioProcessorGraph::AudioGraphIOProcessor::AudioOutput)),
      midiSlot (midiSlotIndex),
      processor (*nodeToProcess->getProcessor()),
      bypass (nodeToProcess->getLiveBypass()),
      node (std::move (nodeToProcess)),
      channelMap (std::move (map)),
      io (node->getIOProcessor()),
      totalChannels (juce::jmax (1, numChannels)),
      dryLines (std::move (lines)),
      sendAmount (node->getLiveSendAmount()),
      mixes (node->mixesDryInput()),
      latency (processor.getLatencySamples()),
      numInputChannels (processor.getTotalNumInputChannels())
{
    channelMap.resize ((size_t) juce::jmax ((int) channelMap.size(), totalChannels), 0);
    channelPointers.resize ((size_t) totalChannels, nullptr);
    jassert (! mixes || latency <= 0 || (int) dryLines.size() == totalChannels);
}

template <typename FloatType> void ProcessOp<FloatType>::prepareBuffers (const PrepareContext<FloatType>& context)
{
    dry = context.dryScratch;
    switchScratch = context.switchScratch;
    switchMidi = context.switchMidi;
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
    switchScratch = nullptr;
    switchMidi = nullptr;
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
    // Most nodes of a live rig: a plug-in, its own precision, no send mix, no bypass
    // switch under way. At small blocks every instruction here shows, so this path is
    // kept flat: it saves no registers and ends in the processor's own call.
    if constexpr (std::is_same_v<FloatType, float>)
    {
        if (plain && preparedView.getNumSamples() == c.numSamples && ! processor.isSuspended())
        {
            const bool bypassed = bypass.next();
            if (bypassed == bypass.applied)
            {
                // A processor may have marked the view cleared last block; the samples have moved on.
                preparedView.setNotClear();
                auto& midi = c.midiBuffers[midiSlot];
                if (bypassed)
                    processor.processBlockBypassed (preparedView, midi);
                else
                    processor.processBlock (preparedView, midi);
                return;
            }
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

    const bool bypassed = bypass.next();
    const bool switching = bypassed != bypass.applied;
    if (! switching && ! bypassed && performAudioIO (channelPointers.data(), c.numSamples))
        return;

    if (mixes)
        captureDryInput (c.numSamples);

    if (switching)
        switchBypass (c, bypassed);
    else
        callProcessor (channelPointers.data(), viewFor (c.numSamples), c.numSamples, c.midiBuffers[midiSlot], bypassed);

    if (mixes)
        mixDryPath (c);
}

template <typename FloatType>
bool ProcessOp<FloatType>::performAudioIO (const FloatType* const* channels, int numSamples) noexcept
{
    // Every block passes through the two audio I/O nodes, so their work is done
    // here on the sequence directly.
    if (! (audioInput || audioOutput) || sequence == nullptr)
        return false;

    if (audioInput)
        sequence->copyInputInto (channelPointers.data(),
                                 juce::jmin (totalChannels, processor.getTotalNumOutputChannels()), numSamples);
    else
        sequence->mixIntoOutput (channels, juce::jmin (totalChannels, processor.getTotalNumInputChannels()),
                                 numSamples);
    return true;
}

template <typename FloatType> void ProcessOp<FloatType>::switchBypass (const RenderContext<FloatType>& c, bool bypassed)
{
    bypass.applied = bypassed;
    const int n = c.numSamples;
    auto& midi = c.midiBuffers[midiSlot];

    if (io != nullptr)
    {
        switchIONode (n, midi, bypassed);
        return;
    }

    // A plug-in with a bypass parameter of its own smooths the switch itself.
    if (processor.getBypassParameter() != nullptr)
    {
        callProcessor (channelPointers.data(), viewFor (n), n, midi, bypassed);
        return;
    }

    // Both sides play the same input on the node's own channels: first the side being left,
    // with a copy of the MIDI, whose output then trades places with the input kept aside;
    // then the side being entered, with the node's MIDI (what follows the node hears that
    // side's). Across the block the output goes from the one to the other. The bypassed
    // side of a processor without a bypass parameter does not run its processing, so the
    // processor still processes this block once.
    auto* const* other = switchScratch->getArrayOfWritePointers();
    for (int i = 0; i < totalChannels; ++i)
        juce::FloatVectorOperations::copy (other[i], channelPointers[(size_t) i], n);
    switchMidi->clear();
    switchMidi->addEvents (midi, 0, -1, 0);

    callProcessor (channelPointers.data(), viewFor (n), n, *switchMidi, ! bypassed);
    for (int i = 0; i < totalChannels; ++i)
        swapSamples (other[i], channelPointers[(size_t) i], n);
    callProcessor (channelPointers.data(), viewFor (n), n, midi, bypassed);

    for (int i = 0; i < totalChannels; ++i)
    {
        multiplyRamped (channelPointers[(size_t) i], channelPointers[(size_t) i], 0.0f, 1.0f, n);
        addRamped (channelPointers[(size_t) i], other[i], 1.0f, 0.0f, n);
    }
}

template <typename FloatType>
void ProcessOp<FloatType>::switchIONode (int numSamples, juce::MidiBuffer& midi, bool bypassed)
{
    // A bypassed I/O node passes nothing: its audio fades out across the block, or in;
    // MIDI switches at once.
    const auto kind = io->getKind();
    if (kind == AudioProcessorGraph::AudioGraphIOProcessor::MidiInput ||
        kind == AudioProcessorGraph::AudioGraphIOProcessor::MidiOutput)
    {
        callProcessor (channelPointers.data(), preparedView, numSamples, midi, bypassed);
        return;
    }

    const float from = bypassed ? 1.0f : 0.0f;
    const float to = bypassed ? 0.0f : 1.0f;
    if (kind == AudioProcessorGraph::AudioGraphIOProcessor::AudioInput)
    {
        callProcessor (channelPointers.data(), preparedView, numSamples, midi, false);
        for (auto* channel : channelPointers)
            multiplyRamped (channel, channel, from, to, numSamples);
        return;
    }

    // An output node's inputs may still be read after it: it fades a copy.
    auto* const* faded = switchScratch->getArrayOfWritePointers();
    for (int i = 0; i < totalChannels; ++i)
        multiplyRamped (faded[i], channelPointers[(size_t) i], from, to, numSamples);
    if (! performAudioIO (faded, numSamples))
        io->processChannels (faded, totalChannels, numSamples, midi, false);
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

    // Line the dry path up with the processor's latency. The delay works in place on the
    // dry channel, which gives the same samples as a round trip through a scratch channel
    // would.
    if (latency > 0)
        for (int i = 0; i < totalChannels; ++i)
            delayThrough (*dryLines[(size_t) i], dry->getWritePointer (i), n);

    // wet × s + dry × (1 − s), with s ramping to a changed amount across the block.
    const float from = sendAmount.applied;
    const float to = sendAmount.next();
    sendAmount.applied = to;
    for (int i = 0; i < totalChannels; ++i)
    {
        auto* out = channelPointers[(size_t) i];
        auto* d = dry->getWritePointer (i);
        multiplyRamped (out, out, from, to, n);
        addRamped (out, d, 1.0f - from, 1.0f - to, n);
    }
}

template <typename FloatType>
void ProcessOp<FloatType>::callProcessor (FloatType* const* channels, juce::AudioBuffer<FloatType>& view,
                                          int numSamples, juce::MidiBuffer& midi, bool bypassed)
{
    if (io != nullptr)
    {
        io->processChannels (channels, totalChannels, numSamples, midi, bypassed);
        return;
    }

    if constexpr (std::is_same_v<FloatType, double>)
    {
        if (! processor.isUsingDoublePrecision())
        {
            for (int i = 0; i < totalChannels; ++i)
                convertSamples (channels[i], floatScratch->getWritePointer (i), numSamples);

            auto& floatBuffer = floatViews.get (numSamples);
            if (bypassed)
                processor.processBlockBypassed (floatBuffer, midi);
            else
                processor.processBlock (floatBuffer, midi);

            for (int i = 0; i < totalChannels; ++i)
                convertSamples (floatScratch->getReadPointer (i), channels[i], numSamples);
            return;
        }
    }

    if (bypassed)
        processor.processBlockBypassed (view, midi);
    else
        processor.processBlock (view, midi);
}

template <typename FloatType> juce::AudioBuffer<FloatType>& ProcessOp<FloatType>::viewFor (int numSamples) noexcept
{
    if (io != nullptr)
        return preparedView; // unused: I/O nodes are called on bare pointers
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

template void delayThrough (DelayLine<float>&, float*, int) noexcept;
template void delayThrough (DelayLine<double>&, double*, int) noexcept;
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
