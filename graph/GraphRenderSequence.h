#pragma once

#include "AlignedChannels.h"
#include "LiveValues.h"
#include "RenderOps.h"

#include <memory_resource>
#include <typeindex>

namespace tevalon
{
/** A compiled graph: a flat list of ops over a fixed set of audio and MIDI slots.

    Built once on the message thread, given buffers by allocateBuffers(), then
    performed once per block on the audio thread. Its ops never change. */
template <typename FloatType> class GraphRenderSequence
{
public:
    using Op = RenderingOp<FloatType>;

    void addClearChannel (int slot);
    void addCopyChannel (int sourceSlot, int destinationSlot);
    void addAddChannel (int sourceSlot, int destinationSlot);
    void addClearMidi (int slot);
    void addCopyMidi (int sourceSlot, int destinationSlot);
    void addAddMidi (int sourceSlot, int destinationSlot);
    /** Delays a slot by key.delay samples through the line of that key, then applies the
        connection's gain when one is given. */
    void addDelayChannel (int slot, const DelayKey& key, LiveGainPtr gainAfter);
    void addGainChannel (int slot, LiveGainPtr gain);
    /** Adds sourceSlot times gain into destinationSlot; sourceSlot is left as it is. */
    void addScaledChannel (int sourceSlot, int destinationSlot, LiveGainPtr gain);
    void addProcess (AudioProcessorGraph::Node::Ptr node, std::vector<int> channelMap, int totalChannels, int midiSlot);

    /** Before a build: the program that plays now, whose delay lines this one takes over
        where its own delay the same path by as much (see DelayKey). It must stay until
        finishBuild(). */
    void takeStateFrom (const GraphRenderSequence* playingNow) noexcept { previous = playingNow; }
    /** After a build: the program keeps no reference to the one before. */
    void finishBuild();

    /** The count that goes up whenever a connection's gain is set: the program looks at
        its gain records only in a block after it moved (and in its first); without one, in
        every block. It must outlive the program. */
    void followGainEdits (const std::atomic<unsigned>* count) noexcept { gainEditCount = count; }

    /** Sizes every buffer for blocks of up to blockSize samples. numIoChannels is
        the widest device buffer expected (the graph's I/O channel count): the
        output accumulator has that many channels, and wider callers get silence
        on the channels beyond it. */
    void allocateBuffers (int blockSize, int numIoChannels = 0);
    void freeBuffers();

    /** Renders one block of the caller's buffer (audio thread). */
    void perform (juce::AudioBuffer<FloatType>& buffer, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead);

    /** The slots the builder gave the program: audio channels and MIDI buffers. */
    void setSlotCounts (int audio, int midi) noexcept
    {
        audioSlotCount = audio;
        midiSlotCount = midi;
    }
    int getNumAudioSlots() const noexcept { return audioSlotCount; }
    int getNumMidiSlots() const noexcept { return midiSlotCount; }

    int getPreparedBlockSize() const noexcept { return workBuffer.getNumSamples(); }
    /** What the slots and the output accumulator take, in bytes. */
    size_t getBufferBytes() const noexcept
    {
        const auto bytesOf = [] (const juce::AudioBuffer<FloatType>& b)
        { return (size_t) b.getNumChannels() * (size_t) b.getNumSamples() * sizeof (FloatType); };
        return bytesOf (workBuffer) + bytesOf (outputAccumulator);
    }
    /** Ops live in the sequence's own arena, one after another in the order they
        run: a block walks them front to back, and a rebuild of thousands of
        nodes allocates them without going through the heap one by one. */
    struct OpDeleter
    {
        void operator() (Op* op) const noexcept { op->~Op(); }
    };
    using OpPtr = std::unique_ptr<Op, OpDeleter>;

    const std::vector<OpPtr>& getOps() const noexcept { return ops; }
    std::vector<std::string> describeOps() const;

    /** Events a MIDI buffer of the sequence holds without allocating (3-byte
        messages); more than that in one block still works, but allocates. */
    static constexpr int midiEventsReserved = 2048;

    /** An output node's part of the block: adds its first numChannels channels
        into the block's output (audio thread, while the ops run). */
    void mixIntoOutput (const FloatType* const* channels, int numChannels, int numSamples) noexcept;

    /** An input node's part of the block: copies the block's input into its
        first numChannels channels, as far as the block has input channels. */
    void copyInputInto (FloatType* const* channels, int numChannels, int numSamples) noexcept;

    /** A MIDI input node's part of the block: the block's incoming MIDI, or none. */
    const juce::MidiBuffer* getBlockMidiInput() const noexcept { return currentMidiInput; }

    /** A MIDI output node's part of the block: adds its events to the block's MIDI out. */
    void addToMidiOutput (const juce::MidiBuffer& midi, int numSamples)
    {
        midiOutputAccumulator.addEvents (midi, 0, numSamples, 0);
    }

private:
    int audioSlotCount = 0;
    int midiSlotCount = 0;
    juce::AudioBuffer<FloatType> workBuffer;
    juce::AudioBuffer<FloatType> outputAccumulator;

    // The block being performed, as the I/O nodes see it.
    FloatType* const* currentInput = nullptr;
    int currentInputChannels = 0;
    int currentOutputChannels = 0; // output channels in use for this block
    juce::MidiBuffer* currentMidiInput = nullptr;
    juce::MidiBuffer midiOutputAccumulator;
    std::vector<juce::MidiBuffer> midiSlots;
    juce::MidiBuffer midiChunk;

    template <typename Function> void createOp (SlotOpKind kind, int first, int second, Function&& function);

    template <typename OpType> OpType* lastOpAs() const;
    template <typename OpType, typename... Args> OpType& append (Args&&... args);
    template <typename OpType, typename... Args> OpType& replaceLast (Args&&... args);
    template <typename OpType, typename... Args> OpPtr makeOp (Args&&... args);

    void performChunked (juce::AudioBuffer<FloatType>&, juce::MidiBuffer&, juce::AudioPlayHead*, int chunkSize);
    void performOps (FloatType* const* channels, int numChannels, int numSamples, juce::MidiBuffer&,
                     juce::AudioPlayHead*);

    std::shared_ptr<DelayLine<FloatType>> delayLineFor (const DelayKey& key);

    std::pmr::monotonic_buffer_resource opArena{16384}; // before ops: it outlives them
    DelayLineStore<FloatType> delayLines;
    const GraphRenderSequence* previous = nullptr; // while built only
    std::vector<OpPtr> ops;
    std::type_index lastOpKind{typeid (void)}; // lets the build merge ops without dynamic_cast
    juce::AudioBuffer<FloatType> dryScratch, switchScratch;
    juce::MidiBuffer switchMidi;
    juce::AudioBuffer<float> floatScratch;
    AlignedChannels<FloatType> workStorage, accumulatorStorage, dryStorage, switchStorage;
    AlignedChannels<float> floatStorage;
    std::vector<FloatType*> chunkChannels; // the caller's channels from a chunk's start

    // Output nodes write into the caller's channels themselves when every audio
    // input node runs before the first of them, as in almost every graph; else
    // into the accumulator, which is copied out once the ops are done.
    bool outputsWriteToCaller() const noexcept
    {
        return firstAudioOutputOp < 0 || lastAudioInputOp < firstAudioOutputOp;
    }
    int lastAudioInputOp = -1, firstAudioOutputOp = -1;
    const std::atomic<unsigned>* gainEditCount = nullptr;
    unsigned gainEditsSeen = 0; // audio thread
    bool playedBefore = false;  // audio thread
    FloatType* const* outputTargets = nullptr;
    int outputChannelsWritten = 0; // the block's output channels [0, this) hold samples
};

extern template class GraphRenderSequence<float>;
extern template class GraphRenderSequence<double>;
} // namespace tevalon
