// What checking untrusted graph text costs: the graph reader (expat's check, then the
// framework's reader) against the framework's reader alone, on graph files of many nodes.

#include "documents/GraphReader.h"

#include <benchmark/benchmark.h>

namespace
{
/** A graph file's text as the program writes it: nodes with a plug-in description and a
    state, and a chain of connections. */
juce::String graphText (int numNodes)
{
    juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<FILTERGRAPH>\r\n";
    for (int i = 1; i <= numNodes; ++i)
        text << "  <FILTER uid=\"" << i << "\" x=\"0.5\" y=\"0.25\" uiLastX=\"10\" uiLastY=\"20\">\r\n"
             << "    <PLUGIN name=\"Gain &amp; Pan " << i << "\" descriptiveName=\"\" format=\"VST3\" "
             << "category=\"Fx\" manufacturer=\"Someone\" version=\"1.0\" file=\"/usr/lib/vst3/g.vst3\" "
             << "uniqueId=\"1a2b3c4d\" isInstrument=\"0\" fileTime=\"0\" infoUpdateTime=\"0\" numInputs=\"2\" "
             << "numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"1a2b3c4d\"/>\r\n"
             << "    <STATE>24.VGhpcyBpcyBhIHN0YXRlIGJsb2Nr</STATE>\r\n  </FILTER>\r\n";
    for (int i = 1; i < numNodes; ++i)
        text << "  <CONNECTION srcFilter=\"" << i << "\" srcChannel=\"0\" dstFilter=\"" << i + 1
             << "\" dstChannel=\"0\" volume=\"0.5\"/>\r\n";
    return text + "</FILTERGRAPH>\r\n";
}

void readWithTheGraphReader (benchmark::State& state)
{
    const auto text = graphText ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (tevalon::graphreader::parse (text).element);
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void readWithTheFrameworkAlone (benchmark::State& state)
{
    const auto text = graphText ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::parseXML (text));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}
} // namespace

BENCHMARK (readWithTheGraphReader)->Arg (100)->Arg (5000)->Unit (benchmark::kMillisecond);
BENCHMARK (readWithTheFrameworkAlone)->Arg (100)->Arg (5000)->Unit (benchmark::kMillisecond);
