#include "AudioGraphIOProcessor.h"

#include "GraphRenderSequence.h"

namespace tevalon
{
AudioProcessorGraph::AudioGraphIOProcessor::AudioGraphIOProcessor (IOKind k) : kind (k) {}

const juce::String AudioProcessorGraph::AudioGraphIOProcessor::getName() const
{
    switch (kind)
    {
        case AudioInput: return "Audio Input";
        case AudioOutput: return "Audio Output";
        case MidiInput: return "MIDI Input";
        case MidiOutput: return "MIDI Output";
    }
    return {};
}

void AudioProcessorGraph::AudioGraphIOProcessor::attachToGraph (AudioProcessorGraph* graph)
{
    parentGraph = graph;
    if (graph == nullptr)
        return;

    setPlayConfigDetails (kind == AudioOutput ? graph->getTotalNumOutputChannels() : 0,
                          kind == AudioInput ? graph->getTotalNumInputChannels() : 0, getSampleRate(), getBlockSize());
    updateHostDisplay();
}

void AudioProcessorGraph::AudioGraphIOProcessor::fillInPluginDescription (juce::PluginDescription& d) const
{
    d.name = getName();
    d.uniqueId = d.deprecatedUid = getName().hashCode();
    d.category = "I/O devices";
    d.pluginFormatName = "Internal";
    d.manufacturerName = "JUCE";
    d.version = "1.0";
    d.isInstrument = false;
    d.numInputChannels = getTotalNumInputChannels();
    d.numOutputChannels = getTotalNumOutputChannels();
}

template <typename FloatType>
void AudioProcessorGraph::AudioGraphIOProcessor::processWithSequence (juce::AudioBuffer<FloatType>& buffer,
                                                                      juce::MidiBuffer& midi)
{
    if (parentGraph == nullptr)
        return;
    auto* sequence = parentGraph->getSequence<FloatType>();
    if (sequence == nullptr)
        return;

    const int numSamples = buffer.getNumSamples();
    switch (kind)
    {
        case AudioInput:
            if (auto* input = sequence->currentInput)
                for (int c = juce::jmin (input->getNumChannels(), buffer.getNumChannels()); --c >= 0;)
                    buffer.copyFrom (c, 0, *input, c, 0, numSamples);
            break;

        case AudioOutput:
        {
            auto& accumulator = sequence->outputAccumulator;
            for (int c = juce::jmin (accumulator.getNumChannels(), buffer.getNumChannels()); --c >= 0;)
                accumulator.addFrom (c, 0, buffer, c, 0, numSamples);
            break;
        }

        case MidiInput:
            if (auto* input = sequence->currentMidiInput)
                midi.addEvents (*input, 0, numSamples, 0);
            break;

        case MidiOutput: sequence->midiOutputAccumulator.addEvents (midi, 0, numSamples, 0); break;
    }
}

void AudioProcessorGraph::AudioGraphIOProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processWithSequence (buffer, midi);
}

void AudioProcessorGraph::AudioGraphIOProcessor::processBlock (juce::AudioBuffer<double>& buffer,
                                                               juce::MidiBuffer& midi)
{
    processWithSequence (buffer, midi);
}
} // namespace tevalon
