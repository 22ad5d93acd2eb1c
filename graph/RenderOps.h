#pragma once

#include "AudioProcessorGraph.h"

#include <string>
#include <vector>

namespace tevalon
{
/** What every op sees while a block is performed. */
template <typename FloatType>
struct RenderContext
{
    FloatType* const* channels = nullptr;
    juce::MidiBuffer* midiBuffers = nullptr;
    juce::AudioPlayHead* playHead = nullptr;
    int numSamples = 0;
};

/** One instruction of a render sequence. Everything an op needs on the audio
    thread is sized by prepareBuffers(), which runs off the audio thread. */
template <typename FloatType>
class RenderingOp
{
public:
    virtual ~RenderingOp() = default;
    virtual void perform (const RenderContext<FloatType>&) = 0;

    virtual void prepareBuffers (int /*blockSize*/) {}
    virtual void freeBuffers() {}

    /** A stable text form of the op, used to compare sequence builders. */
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

template <typename FloatType, typename Function>
class LambdaOp final : public RenderingOp<FloatType>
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

/** Multiplies one slot by a fixed gain: a connection's volume. */
template <typename FloatType>
class GainChannelOp final : public RenderingOp<FloatType>
{
public:
    GainChannelOp (int slot, float g) : channel (slot), gain (g) {}

    void perform (const RenderContext<FloatType>& c) override
    {
        juce::FloatVectorOperations::multiply (c.channels[channel], (FloatType) gain, c.numSamples);
    }

    std::string describe() const override;

    const int channel;
    const float gain;
};

/** Delays one slot by a fixed number of samples; the line carries over between blocks. */
template <typename FloatType>
class DelayChannelOp final : public RenderingOp<FloatType>
{
public:
    DelayChannelOp (int slot, int delaySamples)
        : line ((size_t) delaySamples + 1, FloatType()), channel (slot), size (delaySamples + 1),
          writeIndex (delaySamples)
    {
    }

    void perform (const RenderContext<FloatType>& c) override
    {
        auto* data = c.channels[channel];
        for (int i = 0; i < c.numSamples; ++i)
        {
            line[(size_t) writeIndex] = data[i];
            data[i] = line[(size_t) readIndex];
            if (++readIndex == size)
                readIndex = 0;
            if (++writeIndex == size)
                writeIndex = 0;
        }
    }

    std::string describe() const override;

    int getDelay() const noexcept { return size - 1; }

private:
    std::vector<FloatType> line;
    const int channel;
    const int size;
    int readIndex = 0, writeIndex;
};

/** Runs one node's processor on its slots, with the send-amount mix and bypass. */
template <typename FloatType>
class ProcessOp final : public RenderingOp<FloatType>
{
public:
    ProcessOp (AudioProcessorGraph::Node::Ptr nodeToProcess, std::vector<int> map, int numChannels, int midiSlotIndex);

    void perform (const RenderContext<FloatType>&) override;
    void prepareBuffers (int blockSize) override;
    void freeBuffers() override;
    std::string describe() const override;

    const AudioProcessorGraph::Node::Ptr node;
    juce::AudioProcessor& processor;

private:
    void captureDryInput (int numSamples);
    void callProcessor (juce::AudioBuffer<FloatType>& buffer, juce::MidiBuffer& midi);
    void mixDryPath (const RenderContext<FloatType>& c);

    std::vector<int> channelMap;
    std::vector<FloatType*> channelPointers;
    juce::AudioBuffer<float> floatScratch;
    const int totalChannels;
    const int midiSlot;
    std::vector<std::unique_ptr<DelayChannelOp<FloatType>>> dryDelays;
    const float sendAmount;
    const int latency;
    const int numInputChannels;

    // The dry copy lives here between blocks so that the audio thread never
    // allocates it.
    juce::AudioBuffer<FloatType> dry;
};
} // namespace tevalon
