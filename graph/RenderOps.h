#pragma once

#include "AudioProcessorGraph.h"
#include "ChannelViews.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tevalon
{
template <typename FloatType> class GraphRenderSequence;

/** What every op sees while a block is performed. */
template <typename FloatType> struct RenderContext
{
    FloatType* const* channels = nullptr;
    juce::MidiBuffer* midiBuffers = nullptr;
    juce::AudioPlayHead* playHead = nullptr;
    int numSamples = 0;
    /** Whether a connection's gain may have been set since the last block: only then do
        the gain stages look at their records (each a cache line of its own). */
    bool gainsMayHaveChanged = true;
};

/** What a sequence hands its ops when it sizes its buffers (off the audio thread).
    The scratch buffers are shared by all ops of a sequence, which run one at a time. */
template <typename FloatType> struct PrepareContext
{
    int blockSize = 0;
    FloatType* const* channels = nullptr; // the slots; stable until the next allocation
    juce::AudioBuffer<FloatType>* dryScratch = nullptr;
    juce::AudioBuffer<FloatType>* switchScratch = nullptr; // the other side of a bypass crossfade
    juce::MidiBuffer* switchMidi = nullptr;
    juce::AudioBuffer<float>* floatScratch = nullptr;
    GraphRenderSequence<FloatType>* sequence = nullptr; // the sequence the op belongs to
};

/** A gain stage's view of its connection's gain: the value it applies, kept in the op,
    and the shared record, read only in a block after a gain was set (so that a steady
    block costs what a fixed gain does). Audio thread. */
class GainStage
{
public:
    explicit GainStage (LiveGainPtr g) : record (std::move (g)), now (record->get()) {}

    /** Applies the gain to a block in place, ramping from where the last block ended to the
        value last set. */
    template <typename FloatType> void applyInPlace (const RenderContext<FloatType>& c, FloatType* data) noexcept
    {
        if (! c.gainsMayHaveChanged)
            return juce::FloatVectorOperations::multiply (data, (FloatType) now, c.numSamples);
        const float start = follow();
        multiplyRamped (data, data, start, now, c.numSamples);
    }

    /** The same from `source` into `destination`. */
    template <typename FloatType>
    void apply (const RenderContext<FloatType>& c, FloatType* destination, const FloatType* source) noexcept
    {
        if (! c.gainsMayHaveChanged)
            return juce::FloatVectorOperations::multiply (destination, source, (FloatType) now, c.numSamples);
        const float start = follow();
        multiplyRamped (destination, source, start, now, c.numSamples);
    }

    /** The same, adding into `destination`. */
    template <typename FloatType>
    void addInto (const RenderContext<FloatType>& c, FloatType* destination, const FloatType* source) noexcept
    {
        if (! c.gainsMayHaveChanged)
            return juce::FloatVectorOperations::addWithMultiply (destination, source, (FloatType) now, c.numSamples);
        const float start = follow();
        addRamped (destination, source, start, now, c.numSamples);
    }

    /** The value last set, as the message thread sees it. */
    float current() const { return record->get(); }
    const LiveGainPtr& getRecord() const noexcept { return record; }

private:
    /** Takes the value last set; returns where the last block ended. */
    float follow() noexcept
    {
        const float start = record->applied;
        now = record->next();
        record->applied = now;
        return start;
    }

    LiveGainPtr record;
    float now;
};

/** Delays one channel through a line in place: each incoming sample is swapped with the one
    stored `delay` samples ago, in contiguous runs up to the line's end, which gives the same
    output as a separate read and write position. */
template <typename FloatType> void delayThrough (DelayLine<FloatType>& line, FloatType* data, int numSamples) noexcept;

/** One instruction of a render sequence. Everything an op needs on the audio
    thread is sized by prepareBuffers(), which runs off the audio thread. */
template <typename FloatType> class RenderingOp
{
public:
    virtual ~RenderingOp() = default;
    virtual void perform (const RenderContext<FloatType>&) = 0;

    virtual void prepareBuffers (const PrepareContext<FloatType>&) {}
    virtual void freeBuffers() {}

    /** Channels of shared scratch this op needs while it runs. */
    virtual int scratchChannelsNeeded() const { return 0; }

    /** A stable text form of the op, one line per logical op, used to compare
        sequence builders. */
    virtual std::string describe() const = 0;
};

/** The six slot-to-slot ops: a function object and the slots it works on. */
enum class SlotOpKind
{
    clearChannel,
    copyChannel,
    addChannel,
    clearMidi,
    copyMidi,
    addMidi
};

std::string describeSlotOp (SlotOpKind kind, int first, int second);

template <typename FloatType, typename Function> class LambdaOp final : public RenderingOp<FloatType>
{
public:
    LambdaOp (SlotOpKind k, int a, int b, Function f) : kind (k), first (a), second (b), function (std::move (f)) {}

    void perform (const RenderContext<FloatType>& c) override { function (c); }
    std::string describe() const override { return describeSlotOp (kind, first, second); }

private:
    SlotOpKind kind;
    int first, second;
    Function function;
};

/** A copy or gain, and an add into a mix: at most two vectorised passes over the
    samples, in one op. The sequence merges a copy or gain op with the gain or
    add op right after it into one of these; the slots end up exactly as the
    separate ops would leave them. */
template <typename FloatType> class ChannelChainOp final : public RenderingOp<FloatType>
{
public:
    /** source < 0: work on `slot` in place; mixTarget < 0: no add. */
    ChannelChainOp (int source, int target, int mixTarget) : sourceSlot (source), slot (target), mixSlot (mixTarget) {}

    void perform (const RenderContext<FloatType>& c) override;
    std::string describe() const override;

    int getSlot() const noexcept { return slot; }
    int getSourceSlot() const noexcept { return sourceSlot; }
    bool hasGain() const noexcept { return gain.has_value(); }
    bool addsIntoMix() const noexcept { return mixSlot >= 0; }

    /** Adds the gain step (the op was a plain copy). */
    void addGainStep (LiveGainPtr g) { gain.emplace (std::move (g)); }

    /** Adds the final add into a mix slot. */
    void addMixStep (int target) noexcept { mixSlot = target; }

private:
    int sourceSlot, slot;
    int mixSlot;
    std::optional<GainStage> gain;
};

/** Adds one slot, times a connection's volume, into a mix slot in one pass. */
template <typename FloatType> class AddScaledChannelOp final : public RenderingOp<FloatType>
{
public:
    AddScaledChannelOp (int source, int destination, LiveGainPtr g)
        : sourceSlot (source), mixSlot (destination), gain (std::move (g))
    {
    }

    void perform (const RenderContext<FloatType>& c) override
    {
        gain.addInto (c, c.channels[mixSlot], c.channels[sourceSlot]);
    }

    std::string describe() const override;

private:
    const int sourceSlot, mixSlot;
    GainStage gain;
};

/** Multiplies one slot by a connection's gain. */
template <typename FloatType> class GainChannelOp final : public RenderingOp<FloatType>
{
public:
    GainChannelOp (int slot, LiveGainPtr g) : channel (slot), gain (std::move (g)) {}

    void perform (const RenderContext<FloatType>& c) override { gain.applyInPlace (c, c.channels[channel]); }

    std::string describe() const override;

    /** The gain's record, for the op this one is merged into. */
    const LiveGainPtr& getGainRecord() const noexcept { return gain.getRecord(); }

    const int channel;

private:
    GainStage gain;
};

/** Delays one slot by a fixed number of samples, then applies the connection's gain if it
    has one. The line carries over between blocks, and to the next program when that one
    delays the same path by as much (see DelayKey). */
template <typename FloatType> class DelayChannelOp final : public RenderingOp<FloatType>
{
public:
    DelayChannelOp (int slot, int delaySamples, std::shared_ptr<DelayLine<FloatType>> delayLine, LiveGainPtr gainAfter)
        : line (std::move (delayLine)), channel (slot), delay (delaySamples)
    {
        if (gainAfter != nullptr)
            gain.emplace (std::move (gainAfter));
    }

    void perform (const RenderContext<FloatType>& c) override;

    std::string describe() const override;

    int getDelay() const noexcept { return delay; }

private:
    const std::shared_ptr<DelayLine<FloatType>> line;
    std::optional<GainStage> gain;
    const int channel;
    const int delay;
};

/** Runs one node's processor on its slots, with the send-amount mix and bypass.

    A block runs every op once, and a rig's ops with their processors and nodes
    outgrow the first-level cache at a few dozen nodes. Each line an op touches
    then costs a wait at large blocks, where the op's loads come too late to
    overlap the previous op's samples. So an op starts on a cache line, and its
    flat path reads two lines of it: the first holds the vtable pointer and the
    view's header and channel pointers, the fifth the view's clear flag and, in
    the view's tail padding and after it, the flags, the MIDI slot, the
    processor and the node's bypass (whose two halves sit side by side).
    Everything else follows, cold.

    The send amount and bypass are the node's live values: a changed send amount
    ramps across the next block; a bypass switch crossfades over one block from
    the processed to the bypassed output or back (a processor with a bypass
    parameter of its own switches itself, as its own bypass does). */
template <typename FloatType> class alignas (64) ProcessOp final : public RenderingOp<FloatType>
{
    // Hot: the flat path's whole working set; keep the order.
    [[no_unique_address]] juce::AudioBuffer<FloatType> preparedView; // mostly at the prepared length; empty when wide
    const bool plain;                                                // no I/O node, no send mix
    // An audio input or output node without a send mix: it moves samples between
    // the caller's block and its slots without going through its processor.
    const bool audioInput, audioOutput;
    const int midiSlot;

public:
    using LinePtr = std::shared_ptr<DelayLine<FloatType>>;

    /** dryLines: one per channel when the node mixes its dry input and has latency. */
    ProcessOp (AudioProcessorGraph::Node::Ptr nodeToProcess, std::vector<int> map, int numChannels, int midiSlotIndex,
               std::vector<LinePtr> dryLines);

    void perform (const RenderContext<FloatType>&) override;
    void prepareBuffers (const PrepareContext<FloatType>&) override;
    void freeBuffers() override;
    int scratchChannelsNeeded() const override { return totalChannels; }
    std::string describe() const override;

    juce::AudioProcessor& processor;

private:
    void mapChannels (FloatType* const* channels);
    void captureDryInput (int numSamples);
    void callProcessor (FloatType* const* channels, juce::AudioBuffer<FloatType>& view, int numSamples,
                        juce::MidiBuffer& midi, bool bypassed);
    void switchBypass (const RenderContext<FloatType>& c, bool bypassed);
    void switchIONode (int numSamples, juce::MidiBuffer& midi, bool bypassed);
    void mixDryPath (const RenderContext<FloatType>& c);
    [[gnu::noinline]] void performOtherwise (const RenderContext<FloatType>& c); // keeps perform() flat
    bool performAudioIO (const FloatType* const* channels, int numSamples) noexcept;
    juce::AudioBuffer<FloatType>& viewFor (int numSamples) noexcept;

    LiveValue<bool>& bypass;

public:
    const AudioProcessorGraph::Node::Ptr node;

private:
    std::vector<int> channelMap;
    std::vector<FloatType*> channelPointers;
    ChannelViews<FloatType> views;                        // over channelPointers, for wide processors
    ChannelViews<float> floatViews;                       // over the float scratch, in double sequences
    AudioProcessorGraph::AudioGraphIOProcessor* const io; // I/O nodes are called on bare pointers
    juce::AudioBuffer<float>* floatScratch = nullptr;
    juce::AudioBuffer<FloatType>* dry = nullptr;
    juce::AudioBuffer<FloatType>* switchScratch = nullptr;
    juce::MidiBuffer* switchMidi = nullptr;
    GraphRenderSequence<FloatType>* sequence = nullptr;
    const int totalChannels;
    const std::vector<LinePtr> dryLines;
    LiveValue<float>& sendAmount;
    const bool mixes; // built with a send amount below 1: the dry path exists
    const int latency;
    const int numInputChannels;
};
} // namespace tevalon
