// Loading a large graph into a playing stream: the document reads every node and connection
// of the element and the engine must not recompile the program after each of them.

#include "GraphShapes.h"

#include "documents/FilterGraph.h"
#include "documents/InternalPluginFormat.h"

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

namespace
{
using tevalon::FilterGraph;
using tevalon::InternalPluginFormat;
using tevalon::NodeId;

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
    graph.processor().setPlayConfigDetails (2, 2, loadSampleRate, loadBlockSize);
    graph.processor().prepareToPlay (loadSampleRate, loadBlockSize);
}

/** n / 2 stereo audio input nodes and as many output nodes; input i feeds output i and
    output i + 1 on both channels: n built-in nodes and 2n connections. Made once per size,
    on a graph that is not prepared, so that making it costs no rebuilds. */
const juce::XmlElement& largeGraphElement (int numNodes)
{
    static std::map<int, std::unique_ptr<juce::XmlElement>> elements;
    auto& element = elements[numNodes];
    if (element != nullptr)
        return *element;

    const int pairsOfNodes = numNodes / 2;
    const InternalPluginFormat builtIns;
    FilterGraph graph (builtInFormats());
    graph.processor().setPlayConfigDetails (2, 2, loadSampleRate, loadBlockSize);
    graph.clearGraph();
    std::vector<NodeId> inputs, outputs;
    for (int i = 0; i < pairsOfNodes; ++i)
    {
        graph.insertPlugin (builtIns.audioInputType, {0.25, (double) i / pairsOfNodes});
        inputs.push_back (graph.engine().getLastNodeId());
        graph.insertPlugin (builtIns.audioOutputType, {0.75, (double) i / pairsOfNodes});
        outputs.push_back (graph.engine().getLastNodeId());
    }

    for (size_t i = 0; i < inputs.size(); ++i)
        for (const auto output : {outputs[i], outputs[(i + 1) % outputs.size()]})
            for (int channel = 0; channel < 2; ++channel)
                graph.connect ({{inputs[i], channel}, {output, channel}});

    element = graph.toXml();
    graph.clearGraph();
    tevalon::bench::registerForRelease ([&element] { element.reset(); });
    return *element;
}

void loadLargeGraphWhilePlaying (benchmark::State& state)
{
    const auto& element = largeGraphElement ((int) state.range (0));
    FilterGraph graph (builtInFormats());
    playLikeAStream (graph);

    int rebuildsPerLoad = 0;
    for (auto _ : state)
    {
        const int before = graph.engine().getNumRebuilds();
        graph.fromXml (element);
        rebuildsPerLoad = graph.engine().getNumRebuilds() - before;
    }

    state.counters["nodes"] = graph.engine().getNumNodes();
    state.counters["connections"] = (double) graph.engine().getConnections().size();
    state.counters["rebuilds"] = rebuildsPerLoad;
}
} // namespace

// The program's goal: 5,000 nodes with 10,000 connections in under a second.
BENCHMARK (loadLargeGraphWhilePlaying)
    ->Arg (500)
    ->Arg (1000)
    ->Arg (5000)
    ->Unit (benchmark::kMillisecond)
    ->Apply (tevalon::bench::useFixedIterationsIfAsked);
