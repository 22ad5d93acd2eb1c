#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace tevalon::test
{
/** What every small test processor shares: no editor, no programs, no state,
    no tail, no MIDI, and nothing done per block unless a subclass says so.
    Base is juce::AudioProcessor or juce::AudioPluginInstance. */
template <typename Base> class QuietProcessor : public Base
{
public:
    using Base::Base;

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using Base::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

/** A processor with fixed bus layout that does nothing unless told; the base of
    the small processors the engine tests and benchmarks use. */
class TestProcessorBase : public QuietProcessor<juce::AudioProcessor>
{
public:
    TestProcessorBase (int numIns, int numOuts, juce::String processorName = "Test");

    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override { ++prepareCount; }
    void releaseResources() override { ++releaseCount; }

    std::atomic<int> prepareCount{0}, releaseCount{0};

private:
    static BusesProperties busesFor (int numIns, int numOuts);

    juce::String name;
};

/** Multiplies every channel by a gain. Single precision only. */
class GainProcessor : public TestProcessorBase
{
public:
    explicit GainProcessor (float gainToApply = 1.0f, int numChannels = 2);
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    float gain;
};

/** A pure N-sample delay that reports latency N; processes both precisions. */
class DelayProcessor : public TestProcessorBase
{
public:
    explicit DelayProcessor (int delaySamples, int numChannels = 2);

    void prepareToPlay (double, int) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }

    std::atomic<int> bypassedBlocks{0}, processedBlocks{0};

private:
    template <typename T> void delay (juce::AudioBuffer<T>&);

    const int delaySamples;
    juce::AudioBuffer<double> lines;
    int writePos = 0;
};

/** Emits a note-on at sample 0 of every block (channel 1, note 60 + block count % 12). */
class MidiProducer : public TestProcessorBase
{
public:
    MidiProducer() : TestProcessorBase (0, 0, "MIDI Producer") {}
    bool producesMidi() const override { return true; }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    int blocks = 0;
};

/** Accepts MIDI and writes, on its audio output, 1.0 at every sample position that
    carries an event (a synth-like consumer whose output shows what it received). */
class MidiConsumer : public TestProcessorBase
{
public:
    MidiConsumer() : TestProcessorBase (0, 1, "MIDI Consumer") {}
    bool acceptsMidi() const override { return true; }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    std::atomic<int> eventsSeen{0};
};
/** Passes the MIDI it receives on and adds eventsPerBlock note-ons of its own
    (spread over the block); keeps how many events the last block brought in. */
class MidiRepeater : public TestProcessorBase
{
public:
    explicit MidiRepeater (int eventsToAdd = 1)
        : TestProcessorBase (0, 0, "MIDI Repeater"), eventsPerBlock (eventsToAdd)
    {
    }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    const int eventsPerBlock;
    std::atomic<int> eventsReceived{0};
};
} // namespace tevalon::test
