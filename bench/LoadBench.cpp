// Loading a large graph into a playing stream: the document reads every node and connection
// of the element and the engine must not recompile the program after each of them.

#include "GraphShapes.h"

#include "documents/FilterGraph.h"
#include "documents/InternalPluginFormat.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using tevalon::FilterGraph;
using tevalon::InternalPluginFormat;
using tevalon::NodeId;

constexpr int loadedNodes = 5000;
constexpr int pairsOfNodes = loadedNodes / 2;
constexpr double loadSampleRate = 48000.0;
constexpr int loadBlockSize = 256;

juce::AudioPluginFormatManager& builtInFormats()
{
    static juce::AudioPluginFormatManager formats;
    if (formats.getNumFormats() == 0)
        formats.addFormat (new InternalPluginFormat());
    return formats;
}

void playLikeAStream (FilterGraph& graph)
{
    graph.processingGraph.setPlayConfigDetails (2, 2, loadSampleRate, loadBlockSize);
    graph.processingGraph.prepareToPlay (loadSampleRate, loadBlockSize);
}

/** 2,500 stereo audio input nodes and as many output nodes; input i feeds output i and
    output i + 1 on both channels: 5,000 built-in nodes and 10,000 connections. Made once,
    on a graph that is not prepared, so that making it costs no rebuilds. */
const juce::XmlElement& largeGraphElement()
{
    static std::unique_ptr<juce::XmlElement> element;
    if (element != nullptr)
        return *element;

    const InternalPluginFormat builtIns;
    FilterGraph graph (builtInFormats());
    graph.processingGraph.setPlayConfigDetails (2, 2, loadSampleRate, loadBlockSize);
    graph.clearGraph();
    std::vector<NodeId> inputs, outputs;
    for (int i = 0; i < pairsOfNodes; ++i)
    {
        graph.insertPlugin (builtIns.audioInputType, {0.25, (double) i / pairsOfNodes});
        inputs.push_back (graph.processingGraph.getLastNodeId());
        graph.insertPlugin (builtIns.audioOutputType, {0.75, (double) i / pairsOfNodes});
        outputs.push_back (graph.processingGraph.getLastNodeId());
    }

    for (size_t i = 0; i < inputs.size(); ++i)
        for (const auto output : {outputs[i], outputs[(i + 1) % outputs.size()]})
            for (int channel = 0; channel < 2; ++channel)
                graph.connect ({{inputs[i], channel}, {output, channel}});

    element = graph.toXml();
    graph.clearGraph();
    tevalon::bench::registerForRelease ([] { element.reset(); });
    return *element;
}

void loadLargeGraphWhilePlaying (benchmark::State& state)
{
    const auto& element = largeGraphElement();
    FilterGraph graph (builtInFormats());
    playLikeAStream (graph);

    int rebuildsPerLoad = 0;
    for (auto _ : state)
    {
        const int before = graph.processingGraph.getNumRebuilds();
        graph.fromXml (element);
        rebuildsPerLoad = graph.processingGraph.getNumRebuilds() - before;
    }

    state.counters["nodes"] = graph.processingGraph.getNumNodes();
    state.counters["connections"] = (double) graph.processingGraph.getConnections().size();
    state.counters["rebuilds"] = rebuildsPerLoad;
}
} // namespace

BENCHMARK (loadLargeGraphWhilePlaying)->Unit (benchmark::kMillisecond)->Apply (tevalon::bench::useFixedIterationsIfAsked);
