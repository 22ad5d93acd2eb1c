// What a plug-in in a process of its own costs: a chain of 8 LSP compressors played through
// the engine with every compressor in this process, and with every compressor in a child of
// its own (IsolatedPluginInstance and tevalon-plugin-host), at 32, 64 and 256 frames.
//
// The isolated runs play the in-process chain too, block for block beside it, so that both
// see the same machine at the same moment; their counters give the time each takes a block
// and the round trip each isolated node adds (the difference over the 8 nodes). They run
// the blocks back to back and, as a device does, one period apart. The times are
// wall-clock: while a child works the engine's thread sleeps, so its CPU time says nothing.
//
//   build/bench/tevalon_bench --benchmark_filter=lspCompressors

#include "GraphShapes.h"

#include "documents/PluginFormats.h"
#include "graph/AudioGraphIOProcessor.h"
#include "isolation/IsolatedPluginInstance.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#ifndef TEVALON_PLUGIN_HOST_BINARY
#error "the build must name the plug-in host"
#endif

namespace
{
using tevalon::AudioProcessorGraph;
using tevalon::NodeId;
using namespace tevalon::bench;
using IO = AudioProcessorGraph::AudioGraphIOProcessor;
using Clock = std::chrono::steady_clock;

constexpr const char* compressorFile = "/usr/lib/vst/lsp-plugins/compressor-stereo.so";
constexpr int chainLength = 8;
constexpr double sampleRate = 48000.0;

enum class Where
{
    inProcess,
    isolated
};

juce::AudioPluginFormatManager& formats()
{
    static juce::AudioPluginFormatManager manager;
    if (manager.getNumFormats() == 0)
        tevalon::addPluginFormats (manager);
    return manager;
}

bool findCompressor (juce::PluginDescription& description)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formats().getFormats())
        if (format->getName() == "VST" && format->fileMightContainThisPluginType (compressorFile))
            format->findAllTypesForFile (found, compressorFile);
    if (found.isEmpty())
        return false;
    description = *found[0];
    return true;
}

std::unique_ptr<juce::AudioProcessor> makeCompressor (const juce::PluginDescription& description, Where where,
                                                      int blockSize, juce::String& error)
{
    if (where == Where::isolated)
        return tevalon::IsolatedPluginInstance::create (description, sampleRate, blockSize, error,
                                                        juce::File (TEVALON_PLUGIN_HOST_BINARY));
    return formats().createPluginInstance (description, sampleRate, blockSize, error);
}

/** input -> 8 compressors -> output, stereo; none when a compressor cannot be made. */
std::unique_ptr<AudioProcessorGraph> makeCompressorChain (Where where, int blockSize, juce::String& error)
{
    juce::PluginDescription description;
    if (! findCompressor (description))
    {
        error = juce::String ("no plug-in in ") + compressorFile + " (Debian's lsp-plugins-vst)";
        return {};
    }

    auto graph = std::make_unique<AudioProcessorGraph>();
    graph->setPlayConfigDetails (renderChannels, renderChannels, sampleRate, blockSize);
    auto previous = graph->addNode (std::make_unique<IO> (IO::AudioInput))->nodeId;
    for (int stage = 0; stage < chainLength; ++stage)
    {
        auto compressor = makeCompressor (description, where, blockSize, error);
        if (compressor == nullptr)
            return {};
        const auto node = graph->addNode (std::move (compressor))->nodeId;
        for (int c = 0; c < renderChannels; ++c)
            graph->addConnection ({{previous, c}, {node, c}});
        previous = node;
    }
    const auto output = graph->addNode (std::make_unique<IO> (IO::AudioOutput))->nodeId;
    for (int c = 0; c < renderChannels; ++c)
        graph->addConnection ({{previous, c}, {output, c}});
    prepareGraph (*graph, blockSize);
    return graph;
}

/** Eight children take a while to start, so each chain is made once per block size and kept
    until the benchmarks finish. Null (with the error) when it cannot be made. */
AudioProcessorGraph* compressorChain (Where where, int blockSize, juce::String& error)
{
    static std::map<std::pair<Where, int>, std::unique_ptr<AudioProcessorGraph>> chains;
    static std::map<std::pair<Where, int>, juce::String> errors;
    const auto key = std::make_pair (where, blockSize);
    if (auto found = chains.find (key); found != chains.end())
    {
        error = errors[key];
        return found->second.get();
    }
    auto& chain = chains[key];
    chain = makeCompressorChain (where, blockSize, errors[key]);
    error = errors[key];
    if (chain != nullptr)
        registerForRelease ([&chain] { chain.reset(); });
    return chain.get();
}

juce::int64 lateBlocksOf (AudioProcessorGraph& graph)
{
    juce::int64 late = 0;
    for (auto& node : graph.getNodes())
        if (auto* isolated = dynamic_cast<tevalon::IsolatedPluginInstance*> (node->getProcessor()))
            late += isolated->getLateBlockCount();
    return late;
}

/** The same noise goes into every block of both chains, so the compressors work the same in
    each and a block's cost does not drift as their gain settles. */
struct BlockInput
{
    explicit BlockInput (int blockSize) : noise (renderChannels, blockSize), buffer (renderChannels, blockSize)
    {
        juce::Random random (99);
        for (int c = 0; c < renderChannels; ++c)
            for (int i = 0; i < blockSize; ++i)
                noise.setSample (c, i, random.nextFloat() - 0.5f);
    }

    juce::AudioBuffer<float>& fresh()
    {
        buffer.makeCopyOf (noise, true);
        return buffer;
    }

    juce::AudioBuffer<float> noise, buffer;
};

/** One block through the graph, in wall-clock seconds. */
double timedBlock (AudioProcessorGraph& graph, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto start = Clock::now();
    graph.processBlock (buffer, midi);
    const auto end = Clock::now();
    benchmark::DoNotOptimize (buffer.getWritePointer (0));
    benchmark::ClobberMemory();
    midi.clear();
    return std::chrono::duration<double> (end - start).count();
}

double percentile (std::vector<double>& values, double fraction)
{
    if (values.empty())
        return 0.0;
    const auto at = std::min (values.size() - 1, (size_t) ((double) values.size() * fraction));
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) at, values.end());
    return values[at];
}

void warmUp (AudioProcessorGraph& graph, BlockInput& input, juce::MidiBuffer& midi)
{
    for (int i = 0; i < 200; ++i)
        timedBlock (graph, input.fresh(), midi);
}

//==============================================================================
void lspCompressorsInProcess (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    juce::String error;
    auto* chain = compressorChain (Where::inProcess, blockSize, error);
    if (chain == nullptr)
        return state.SkipWithError (error.toRawUTF8());

    BlockInput input (blockSize);
    juce::MidiBuffer midi;
    const juce::ScopedNoDenormals noDenormals;
    warmUp (*chain, input, midi);

    for (auto _ : state)
        state.SetIterationTime (timedBlock (*chain, input.fresh(), midi));
    state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
}

/** How the blocks follow each other. Back to back, a child that has just answered is still
    awake for its next block; paced as a device paces them, one period apart with this thread
    asleep in between, every block wakes each child (and this thread) from sleep, as on a
    stream. */
enum class Pace
{
    backToBack,
    onePeriodApart
};

void lspCompressorsIsolated (benchmark::State& state, Pace pace)
{
    const int blockSize = (int) state.range (0);
    juce::String error;
    auto* isolated = compressorChain (Where::isolated, blockSize, error);
    auto* inProcess = isolated != nullptr ? compressorChain (Where::inProcess, blockSize, error) : nullptr;
    if (isolated == nullptr || inProcess == nullptr)
        return state.SkipWithError (error.toRawUTF8());

    BlockInput input (blockSize);
    juce::MidiBuffer midi;
    const juce::ScopedNoDenormals noDenormals;
    warmUp (*inProcess, input, midi);
    warmUp (*isolated, input, midi);
    const auto lateBefore = lateBlocksOf (*isolated);

    const auto period =
        std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
    auto nextBlock = Clock::now();
    const auto waitForTheBlock = [&]
    {
        if (pace == Pace::backToBack)
            return;
        nextBlock = std::max (nextBlock + period, Clock::now());
        std::this_thread::sleep_until (nextBlock);
    };

    // Per block, what the 8 isolated nodes added to the same block played in this process.
    std::vector<double> addedPerNode;
    addedPerNode.reserve ((size_t) state.max_iterations);
    double isolatedTotal = 0, inProcessTotal = 0;
    for (auto _ : state)
    {
        waitForTheBlock();
        const double here = timedBlock (*inProcess, input.fresh(), midi);
        waitForTheBlock();
        const double there = timedBlock (*isolated, input.fresh(), midi);
        state.SetIterationTime (there);
        isolatedTotal += there;
        inProcessTotal += here;
        if (addedPerNode.size() < addedPerNode.capacity())
            addedPerNode.push_back ((there - here) / chainLength);
    }

    const double blocks = (double) std::max<int64_t> (1, state.iterations());
    state.counters["inProcessUs"] = 1.0e6 * inProcessTotal / blocks;
    state.counters["isolatedUs"] = 1.0e6 * isolatedTotal / blocks;
    state.counters["addedPerNodeUs"] = 1.0e6 * (isolatedTotal - inProcessTotal) / blocks / chainLength;
    state.counters["addedPerNodeP50Us"] = 1.0e6 * percentile (addedPerNode, 0.5);
    state.counters["addedPerNodeP99Us"] = 1.0e6 * percentile (addedPerNode, 0.99);
    state.counters["periodUs"] = 1.0e6 * blockSize / sampleRate;
    // A late block passes its input on instead of waiting: such a run's times mean nothing.
    state.counters["lateBlocks"] = (double) (lateBlocksOf (*isolated) - lateBefore);
    state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
}

void blockSizes (benchmark::internal::Benchmark* b)
{
    for (int frames : {32, 64, 256})
        b->Arg (frames);
    b->Unit (benchmark::kMicrosecond);
    b->UseManualTime();
    useFixedIterationsIfAsked (b);
}
} // namespace

BENCHMARK (lspCompressorsInProcess)->Apply (blockSizes);
BENCHMARK_CAPTURE (lspCompressorsIsolated, backToBack, Pace::backToBack)->Apply (blockSizes);
// Two periods a block pair: at least a second of them, so that the 256-frame run has enough.
BENCHMARK_CAPTURE (lspCompressorsIsolated, onePeriodApart, Pace::onePeriodApart)->Apply (blockSizes)->MinTime (2.0);
