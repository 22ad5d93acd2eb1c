/*
 * Builds a flat program of rendering ops, gives it buffers and plays it block by block. The add
 * functions append ops in the order they will run, merging some channel ops into the last one, and
 * delay lines can be taken over from a previous program until finishBuild(). allocateBuffers() has
 * to follow the build, as it sizes slots and scratch from the finished op list, and perform()
 * needs those buffers. In performOps() the ops share the block's input, output and MIDI through
 * members that are set before they run and reset afterwards.
 */
#include "GraphRenderSequence.h"

#include "AudioGraphIOProcessor.h"

#include <typeindex>

namespace tevalon
{
namespace
{
// A MidiBuffer stores each event as a 32-bit time, a 16-bit size and the bytes.
constexpr size_t midiRoomBytes =
    (size_t) GraphRenderSequence<float>::midiEventsReserved * (sizeof (juce::int32) + sizeof (juce::uint16) + 3);
} // namespace

// Each lambda gives an op type of its own, so lastOpAs() never takes such an op for a chain or a
// gain, and nothing is merged into it.
template <typename FloatType>
template <typename Function>
void GraphRenderSequence<FloatType>::createOp (SlotOpKind kind, int first, int second, Function&& function)
{
    using OpType = LambdaOp<FloatType, std::decay_t<Function>>;
    append<OpType> (kind, first, second, std::forward<Function> (function));
}

template <typename FloatType> void GraphRenderSequence<FloatType>::addClearChannel (int slot)
{
    createOp (SlotOpKind::clearChannel, slot, -1,
              [slot] (const RenderContext<FloatType>& c)
              { juce::FloatVectorOperations::clear (c.channels[slot], c.numSamples); });
}

template <typename FloatType> void GraphRenderSequence<FloatType>::addCopyChannel (int sourceSlot, int destinationSlot)
{
    append<ChannelChainOp<FloatType>> (sourceSlot, destinationSlot, -1);
}

// Only the very last op is looked at, so any op in between prevents a merge. Copying slot 2 into
// 5, applying a gain to 5 and adding 5 into 0, in a row, end up as one chain op.
template <typename FloatType> void GraphRenderSequence<FloatType>::addAddChannel (int sourceSlot, int destinationSlot)
{
    // A copy or gain made only to be mixed in is merged with its add: one pass
    // over the samples instead of two or three.
    if (auto* chain = lastOpAs<ChannelChainOp<FloatType>>();
        chain != nullptr && chain->getSlot() == sourceSlot && ! chain->addsIntoMix())
    {
        chain->addMixStep (destinationSlot);
        return;
    }
    if (auto* gain = lastOpAs<GainChannelOp<FloatType>>(); gain != nullptr && gain->channel == sourceSlot)
    {
        // The gain record is fetched first because replaceLast() destroys the gain op, after which
        // the pointer dangles.
        auto volume = gain->getGainRecord();
        auto& merged = replaceLast<ChannelChainOp<FloatType>> (-1, sourceSlot, destinationSlot);
        merged.addGainStep (std::move (volume));
        return;
    }

    createOp (SlotOpKind::addChannel, sourceSlot, destinationSlot,
              [sourceSlot, destinationSlot] (const RenderContext<FloatType>& c) {
                  juce::FloatVectorOperations::add (c.channels[destinationSlot], c.channels[sourceSlot], c.numSamples);
              });
}

template <typename FloatType> void GraphRenderSequence<FloatType>::addClearMidi (int slot)
{
    createOp (SlotOpKind::clearMidi, slot, -1,
              [slot] (const RenderContext<FloatType>& c) { c.midiBuffers[slot].clear(); });
}

template <typename FloatType> void GraphRenderSequence<FloatType>::addCopyMidi (int sourceSlot, int destinationSlot)
{
    createOp (SlotOpKind::copyMidi, sourceSlot, destinationSlot,
              [sourceSlot, destinationSlot] (const RenderContext<FloatType>& c)
              {
                  // clear + addEvents keeps the destination's storage; assignment would reallocate.
                  auto& destination = c.midiBuffers[destinationSlot];
                  destination.clear();
                  // A length of -1 takes all events from sample 0 on, whereas addAddMidi() stops
                  // at the block's length.
                  destination.addEvents (c.midiBuffers[sourceSlot], 0, -1, 0);
              });
}

template <typename FloatType> void GraphRenderSequence<FloatType>::addAddMidi (int sourceSlot, int destinationSlot)
{
    createOp (SlotOpKind::addMidi, sourceSlot, destinationSlot,
              [sourceSlot, destinationSlot] (const RenderContext<FloatType>& c)
              { c.midiBuffers[destinationSlot].addEvents (c.midiBuffers[sourceSlot], 0, c.numSamples, 0); });
}

// A line taken over is shared with the previous program, not copied, so the delayed samples carry
// on when this program starts to play. The previous program must have been through finishBuild():
// look-ups in an unsorted store find nothing, and the delay would start silent.
template <typename FloatType>
std::shared_ptr<DelayLine<FloatType>> GraphRenderSequence<FloatType>::delayLineFor (const DelayKey& key)
{
    return delayLines.take (key, previous != nullptr ? &previous->delayLines : nullptr);
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::addDelayChannel (int slot, const DelayKey& key, LiveGainPtr gainAfter)
{
    append<DelayChannelOp<FloatType>> (slot, key.delay, delayLineFor (key), std::move (gainAfter));
}

template <typename FloatType> void GraphRenderSequence<FloatType>::addGainChannel (int slot, LiveGainPtr gain)
{
    // A chain takes one gain, and only ahead of its mix step. A gain that comes after the add must
    // not scale what has already been mixed in, so it becomes an op of its own.
    if (auto* chain = lastOpAs<ChannelChainOp<FloatType>>();
        chain != nullptr && chain->getSlot() == slot && ! chain->hasGain() && ! chain->addsIntoMix())
    {
        chain->addGainStep (std::move (gain));
        return;
    }
    append<GainChannelOp<FloatType>> (slot, std::move (gain));
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::addScaledChannel (int sourceSlot, int destinationSlot, LiveGainPtr gain)
{
    append<AddScaledChannelOp<FloatType>> (sourceSlot, destinationSlot, std::move (gain));
}

// Sorts the delay lines so that the next program can find them. Adding a delay after this would
// mark the store unsorted again and always create a new silent line.
template <typename FloatType> void GraphRenderSequence<FloatType>::finishBuild()
{
    delayLines.finish();
    previous = nullptr;
}

// The cast relies on lastOpKind naming the exact type of ops.back(); append() and replaceLast()
// keep the two in step, and code that changes ops in another way must do so too. Null when there
// is no op yet or the type differs.
template <typename FloatType> template <typename OpType> OpType* GraphRenderSequence<FloatType>::lastOpAs() const
{
    if (ops.empty() || lastOpKind != std::type_index (typeid (OpType)))
        return nullptr;
    return static_cast<OpType*> (ops.back().get());
}

// The op is constructed in place in arena memory, which is why OpDeleter only runs the destructor:
// the monotonic arena gives its memory back as a whole, not op by op.
template <typename FloatType>
template <typename OpType, typename... Args>
typename GraphRenderSequence<FloatType>::OpPtr GraphRenderSequence<FloatType>::makeOp (Args&&... args)
{
    void* memory = opArena.allocate (sizeof (OpType), alignof (OpType));
    return OpPtr (new (memory) OpType (std::forward<Args> (args)...));
}

template <typename FloatType>
template <typename OpType, typename... Args>
OpType& GraphRenderSequence<FloatType>::append (Args&&... args)
{
    ops.push_back (makeOp<OpType> (std::forward<Args> (args)...));
    lastOpKind = std::type_index (typeid (OpType));
    return static_cast<OpType&> (*ops.back());
}

// Needs at least one op. The new op is built before the assignment destroys the old one, and the
// number of ops stays the same, so indices noted by addProcess() remain valid.
template <typename FloatType>
template <typename OpType, typename... Args>
OpType& GraphRenderSequence<FloatType>::replaceLast (Args&&... args)
{
    // The old op's memory stays in the arena until the sequence goes.
    ops.back() = makeOp<OpType> (std::forward<Args> (args)...);
    lastOpKind = std::type_index (typeid (OpType));
    return static_cast<OpType&> (*ops.back());
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::addProcess (AudioProcessorGraph::Node::Ptr node, std::vector<int> channelMap,
                                                 int totalChannels, int midiSlot)
{
    if (auto* io = node->getIOProcessor())
    {
        // The node's op is appended at the end of this function, so it will get this index. The
        // latest input and the earliest output are kept: inputs at 0 and 4 with an output at 9 let
        // outputs write straight to the caller, while another input at 12 forces the accumulator.
        const auto index = (int) ops.size();
        if (io->getKind() == AudioProcessorGraph::AudioGraphIOProcessor::AudioInput)
            lastAudioInputOp = index;
        else if (io->getKind() == AudioProcessorGraph::AudioGraphIOProcessor::AudioOutput && firstAudioOutputOp < 0)
            firstAudioOutputOp = index;
    }
    // A node that mixes its dry input delays it by its latency, one line per channel.
    std::vector<std::shared_ptr<DelayLine<FloatType>>> dryLines;
    // The length of the dry lines is fixed here, from the latency reported during the build. The
    // latency is also part of the key, so a line of another length is not taken over.
    const int latency = node->getProcessor()->getLatencySamples();
    if (node->mixesDryInput() && latency > 0)
        for (int c = 0; c < juce::jmax (1, totalChannels); ++c)
            dryLines.push_back (delayLineFor ({DelayKey::Kind::dryInput, {node->nodeId, c}, {}, latency}));

    // The node is moved from here, so everything read from it has to come before.
    append<ProcessOp<FloatType>> (std::move (node), std::move (channelMap), totalChannels, midiSlot,
                                  std::move (dryLines));
}

//==============================================================================
template <typename FloatType> void GraphRenderSequence<FloatType>::allocateBuffers (int blockSize, int numIoChannels)
{
    // A block size of 0 would make the chunking loop of perform() spin forever.
    blockSize = juce::jmax (1, blockSize);

    // The sample count of workBuffer doubles as the prepared block size that perform() compares
    // each block with.
    workStorage.allocate (workBuffer, audioSlotCount + 1, blockSize);
    accumulatorStorage.allocate (outputAccumulator, numIoChannels, blockSize);
    // Sized now so that performChunked() can fill it without allocating; its size also caps the
    // channels a chunked block passes on.
    chunkChannels.assign ((size_t) outputAccumulator.getNumChannels(), nullptr);

    currentInput = nullptr;
    currentMidiInput = nullptr;
    midiOutputAccumulator.clear();
    // Room for 2048 events of 4 + 2 + 3 = 9 bytes, which is 18432 bytes for each MIDI buffer.
    midiOutputAccumulator.ensureSize (midiRoomBytes);

    midiSlots.clear();
    midiSlots.resize ((size_t) midiSlotCount);
    for (auto& slot : midiSlots)
        slot.ensureSize (midiRoomBytes);
    midiChunk.ensureSize (midiRoomBytes);

    // One set of scratch buffers serves all ops, as they run one after another, so it is as wide
    // as the most demanding op asks for and has at least one channel.
    int scratchChannels = 1;
    for (auto& op : ops)
        scratchChannels = juce::jmax (scratchChannels, op->scratchChannelsNeeded());
    dryStorage.allocate (dryScratch, scratchChannels, blockSize);
    switchStorage.allocate (switchScratch, scratchChannels, blockSize);
    switchMidi.ensureSize (midiRoomBytes);
    if constexpr (std::is_same_v<FloatType, double>)
        floatStorage.allocate (floatScratch, scratchChannels, blockSize);

    // The ops are given raw pointers to these buffers and to the sequence itself. All sizes must
    // be final by now, and every new allocation has to pass through prepareBuffers() again.
    const PrepareContext<FloatType> context{
        blockSize, workBuffer.getArrayOfWritePointers(), &dryScratch, &switchScratch, &switchMidi, &floatScratch, this};
    for (auto& op : ops)
        op->prepareBuffers (context);
}

// No block may be performed after this until allocateBuffers() has run again, as the slots the ops
// work on are gone.
template <typename FloatType> void GraphRenderSequence<FloatType>::freeBuffers()
{
    workStorage.release (workBuffer);
    accumulatorStorage.release (outputAccumulator);
    chunkChannels.clear();
    currentInput = nullptr;
    currentMidiInput = nullptr;
    midiOutputAccumulator.clear();
    midiSlots.clear();
    dryStorage.release (dryScratch);
    switchStorage.release (switchScratch);
    floatStorage.release (floatScratch);

    for (auto& op : ops)
        op->freeBuffers();
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::perform (juce::AudioBuffer<FloatType>& buffer, juce::MidiBuffer& midi,
                                              juce::AudioPlayHead* playHead)
{
    const int preparedSize = workBuffer.getNumSamples();

    // An empty block leaves the caller's MIDI as it is, whereas performOps() replaces it with the
    // program's output.
    if (buffer.getNumSamples() <= 0)
        return;
    if (buffer.getNumSamples() > preparedSize)
        performChunked (buffer, midi, playHead, preparedSize);
    else
        performOps (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), midi, playHead);
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::performChunked (juce::AudioBuffer<FloatType>& buffer, juce::MidiBuffer& midi,
                                                     juce::AudioPlayHead* playHead, int chunkSize)
{
    // MIDI produced by the chunks is dropped: the caller's buffer keeps its input.
    // Channels are passed on as pointers: a juce::AudioBuffer over 32 or more of
    // them would allocate its channel list.
    const int total = buffer.getNumSamples();
    // Channels beyond the prepared width are silenced here because performOps() is only told about
    // the first numChannels.
    const int numChannels = juce::jmin (buffer.getNumChannels(), (int) chunkChannels.size());
    for (int i = numChannels; i < buffer.getNumChannels(); ++i)
        juce::FloatVectorOperations::clear (buffer.getWritePointer (i), total);

    for (int start = 0; start < total; start += chunkSize)
    {
        // With 512 samples prepared, a block of 1000 runs as 512 samples from 0 and 488 from 512.
        const int length = juce::jmin (chunkSize, total - start);
        for (int i = 0; i < numChannels; ++i)
            chunkChannels[(size_t) i] = buffer.getWritePointer (i, start);
        midiChunk.clear();
        // Event times become relative to the chunk: an event at sample 600 lands at 88 in the
        // chunk that starts at 512.
        midiChunk.addEvents (midi, start, length, -start);
        performOps (chunkChannels.data(), numChannels, length, midiChunk, playHead);
    }
}

template <typename FloatType>
void GraphRenderSequence<FloatType>::performOps (FloatType* const* channels, int numChannels, int numSamples,
                                                 juce::MidiBuffer& midi, juce::AudioPlayHead* playHead)
{
    currentInput = channels;
    currentInputChannels = numChannels;
    // The accumulator's width limits the output even when nodes write directly, so a wider caller
    // gets silence on the extra channels in both cases.
    currentOutputChannels = juce::jmin (numChannels, outputAccumulator.getNumChannels());
    // In direct mode the targets are the very channels that hold the input, so the first output
    // write destroys it. That works only because every audio input op has run by then.
    const bool direct = outputsWriteToCaller();
    outputTargets = direct ? channels : outputAccumulator.getArrayOfWritePointers();
    outputChannelsWritten = 0;
    currentMidiInput = &midi;
    midiOutputAccumulator.clear();

    // A program's first block reads every gain record; later ones only after a gain was set.
    const auto gainEdits = gainEditCount != nullptr ? gainEditCount->load (std::memory_order_acquire) : 0u;
    // The count is loaded before the ops run and remembered as loaded. If it moves while they run,
    // the next block sees the difference and reads the gains again.
    const bool gainsMayHaveChanged = gainEditCount == nullptr || ! playedBefore || gainEdits != gainEditsSeen;
    gainEditsSeen = gainEdits;
    playedBefore = true;

    const RenderContext<FloatType> context{workBuffer.getArrayOfWritePointers(), midiSlots.data(), playHead, numSamples,
                                           gainsMayHaveChanged};
    for (auto& op : ops)
        op->perform (context);

    // Only the channels written in this block are copied, as the others may still hold samples of
    // an earlier block.
    if (! direct)
        for (int i = 0; i < outputChannelsWritten; ++i)
            juce::FloatVectorOperations::copy (channels[i], outputTargets[i], numSamples);
    // In direct mode an unwritten channel still contains the caller's input, which would otherwise
    // pass through as output.
    for (int i = outputChannelsWritten; i < numChannels; ++i)
        juce::FloatVectorOperations::clear (channels[i], numSamples);

    // Must wait until the ops are done: currentMidiInput points at this same buffer while they
    // run.
    midi.clear();
    if (! midiOutputAccumulator.isEmpty())
        midi.addEvents (midiOutputAccumulator, 0, numSamples, 0);
    currentInput = nullptr;
    currentInputChannels = 0;
    currentOutputChannels = 0;
    currentMidiInput = nullptr;
    outputTargets = nullptr;
}

// Written channels always form a run from channel 0. If a mono writer is followed by a stereo one,
// the second adds to channel 0, copies into channel 1 and raises the count to 2.
template <typename FloatType>
void GraphRenderSequence<FloatType>::mixIntoOutput (const FloatType* const* channels, int numChannels,
                                                    int numSamples) noexcept
{
    // The first writer of a channel copies, later ones add: no clearing pass,
    // and channels nobody wrote are cleared once at the end of the block.
    numChannels = juce::jmin (numChannels, currentOutputChannels);
    for (int c = 0; c < numChannels; ++c)
    {
        if (c < outputChannelsWritten)
            juce::FloatVectorOperations::add (outputTargets[c], channels[c], numSamples);
        else
            juce::FloatVectorOperations::copy (outputTargets[c], channels[c], numSamples);
    }
    outputChannelsWritten = juce::jmax (outputChannelsWritten, numChannels);
}

// Channels beyond the block's input are left as they are, not cleared. Outside a block there is no
// input and nothing is copied.
template <typename FloatType>
void GraphRenderSequence<FloatType>::copyInputInto (FloatType* const* channels, int numChannels,
                                                    int numSamples) noexcept
{
    if (currentInput == nullptr)
        return;
    for (int c = juce::jmin (numChannels, currentInputChannels); --c >= 0;)
        juce::FloatVectorOperations::copy (channels[c], currentInput[c], numSamples);
}

template <typename FloatType> std::vector<std::string> GraphRenderSequence<FloatType>::describeOps() const
{
    std::vector<std::string> result;
    result.reserve (ops.size());
    for (auto& op : ops)
    {
        // A merged op stands for several logical ops, one per line.
        std::string text = op->describe();
        for (size_t start = 0;;)
        {
            // For "a\nb" the first pass cuts "a" and moves start to 2; the second finds no line
            // break, and substr() then takes the rest of the text. A description without a break
            // gives one entry.
            const auto end = text.find ('\n', start);
            result.push_back (text.substr (start, end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return result;
}

// The member functions are defined in this file only, and the header declares these two
// instantiations extern, so they have to be emitted here for other files to link.
template class GraphRenderSequence<float>;
template class GraphRenderSequence<double>;
} // namespace tevalon
