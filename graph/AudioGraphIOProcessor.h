#pragma once

#include "AudioProcessorGraph.h"

namespace tevalon
{
/** The graph's built-in input and output nodes: while a sequence runs they read
    the caller's block from it and add their inputs into its accumulators. */
class AudioProcessorGraph::AudioGraphIOProcessor : public juce::AudioPluginInstance
{
public:
    enum IOKind
    {
        AudioInput = 0,
        AudioOutput = 1,
        MidiInput = 2,
        MidiOutput = 3
    };

    explicit AudioGraphIOProcessor (IOKind kind);

    IOKind getKind() const noexcept { return kind; }
    bool isInput() const noexcept { return kind == AudioInput || kind == MidiInput; }
    bool isOutput() const noexcept { return kind == AudioOutput || kind == MidiOutput; }
    AudioProcessorGraph* getParentGraph() const noexcept { return parentGraph; }

    /** Attaches to a graph (or detaches with none) and takes its channel counts. */
    void attachToGraph (AudioProcessorGraph* graph);
    /** Whether it is attached to the graph with the graph's channel counts. */
    bool isAttachedTo (const AudioProcessorGraph& graph) const;

    const juce::String getName() const override;
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return kind == MidiOutput; }
    bool producesMidi() const override { return kind == MidiInput; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    void fillInPluginDescription (juce::PluginDescription&) const override;

    /** What processBlock does, on bare channel pointers: the engine calls this
        so that no buffer object over a wide device's channels is ever built on
        the audio thread. A bypassed I/O node passes nothing. */
    template <typename FloatType>
    void processChannels (FloatType* const* channels, int numChannels, int numSamples, juce::MidiBuffer& midi,
                          bool bypassed);

private:
    int channelsInFrom (const AudioProcessorGraph& graph) const;
    int channelsOutFrom (const AudioProcessorGraph& graph) const;

    const IOKind kind;
    AudioProcessorGraph* parentGraph = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioGraphIOProcessor)
};
} // namespace tevalon
