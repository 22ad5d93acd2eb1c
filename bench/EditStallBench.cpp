// Edit stall: what one edit of a playing graph costs the message thread, how many builds
// it makes, and the longest a player waited for the callback lock meanwhile. A player
// thread takes the lock every period (128 frames at 48 kHz) and renders a block, as a
// stream's device callback does; the edits run on the message thread the way the graph
// document makes them (one deferral for the steps that belong together).
//
// Counters: builds per edit, and playerWaitMaxUs / playerWaitP99Us over the edits.

#include "GraphShapes.h"

#include "graph/AudioGraphIOProcessor.h"
#include "tests/support/TestProcessors.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace
{
using tevalon::AudioProcessorGraph;
using tevalon::Connection;
using tevalon::NodeId;
using IO = AudioProcessorGraph::AudioGraphIOProcessor;
using Clock = std::chrono::steady_clock;

constexpr int blockSize = 128;
constexpr double sampleRate = 48000.0;
constexpr int hubFeeders = 16; // two links each: a hub with 32 inputs and one output

/** A stream's graph of about numNodes nodes: a chain of gains from the input to the output
    (one link of it at a gain of 0.5, one node mixed at a send amount of 0.5), a hub that 16
    feeders reach on both channels, and a spare node that connects to nothing. */
struct EditedGraph
{
    explicit EditedGraph (int numNodes)
    {
        graph.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        build (numNodes);
        graph.prepareToPlay (sampleRate, blockSize);
    }

    NodeId add (std::unique_ptr<juce::AudioProcessor> p, NodeId id = 0)
    {
        return graph.addNode (std::move (p), id)->nodeId;
    }

    void build (int numNodes)
    {
        const AudioProcessorGraph::ScopedRebuildDeferral oneBuild (graph);
        input = add (std::make_unique<IO> (IO::AudioInput));
        output = add (std::make_unique<IO> (IO::AudioOutput));

        const int chainLength = std::max (4, numNodes - hubFeeders - 4);
        NodeId previous = input;
        for (int i = 0; i < chainLength; ++i)
        {
            const auto node = add (std::make_unique<tevalon::test::GainProcessor> (1.0f));
            for (int c = 0; c < 2; ++c)
                graph.addConnection ({{previous, c}, {node, c}, i == chainLength / 2 ? 0.5f : 1.0f});
            if (i == chainLength / 2)
                gained = {{previous, 0}, {node, 0}};
            if (i == chainLength / 3)
                mixed = node;
            previous = node;
        }
        for (int c = 0; c < 2; ++c)
            graph.addConnection ({{previous, c}, {output, c}});
        graph.findNode (mixed)->setProperty ("sendAmount", 0.5);

        hub = add (std::make_unique<tevalon::test::GainProcessor> (0.5f));
        for (int i = 0; i < hubFeeders; ++i)
            feeders.push_back (add (std::make_unique<tevalon::test::GainProcessor> (0.5f)));
        putBackHub();
        spare = add (std::make_unique<tevalon::test::GainProcessor> (1.0f));
    }

    /** The hub's links, as undoing its deletion puts them back. */
    void putBackHub()
    {
        const AudioProcessorGraph::ScopedRebuildDeferral oneBuild (graph);
        if (graph.findNode (hub) == nullptr)
            add (std::make_unique<tevalon::test::GainProcessor> (0.5f), hub);
        for (auto feeder : feeders)
            for (int c = 0; c < 2; ++c)
            {
                graph.addConnection ({{input, c}, {feeder, c}});
                graph.addConnection ({{feeder, c}, {hub, c}});
            }
        graph.addConnection ({{hub, 0}, {output, 0}});
    }

    Connection spareLink() const { return {{input, 0}, {spare, 0}}; }

    AudioProcessorGraph graph;
    NodeId input = 0, output = 0, hub = 0, mixed = 0, spare = 0;
    std::vector<NodeId> feeders;
    Connection gained;
};

/** Takes the callback lock every period and renders a block, recording how long each
    acquisition waited. */
class PlayerThread
{
public:
    explicit PlayerThread (AudioProcessorGraph& g) : graph (g), thread ([this] { run(); }) {}

    ~PlayerThread()
    {
        stop = true;
        thread.join();
    }

    /** Forgets the waits so far. */
    void restart()
    {
        const std::lock_guard<std::mutex> guard (waitsLock);
        waits.clear();
    }

    /** The waits since restart(), in microseconds, sorted. */
    std::vector<double> takeWaits()
    {
        const std::lock_guard<std::mutex> guard (waitsLock);
        auto result = waits;
        std::sort (result.begin(), result.end());
        return result;
    }

private:
    void run()
    {
        // Real-time scheduling where the machine allows it, as a JACK server gives its
        // clients, so that the waits measured are the lock's and not the scheduler's.
        sched_param param{};
        param.sched_priority = 70;
        realTime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds ((long) (1.0e6 * blockSize / sampleRate));
        auto next = Clock::now();
        while (! stop)
        {
            next += period;
            std::this_thread::sleep_until (next);
            buffer.clear();
            midi.clear();
            const auto start = Clock::now();
            const juce::ScopedLock sl (graph.getCallbackLock());
            const auto acquired = Clock::now();
            graph.processBlock (buffer, midi);
            note (std::chrono::duration<double, std::micro> (acquired - start).count());
        }
    }

    void note (double microseconds)
    {
        const std::lock_guard<std::mutex> guard (waitsLock);
        waits.push_back (microseconds);
    }

public:
    std::atomic<bool> realTime{false};

private:
    AudioProcessorGraph& graph;
    std::atomic<bool> stop{false};
    std::mutex waitsLock;
    std::vector<double> waits;
    std::thread thread;
};

enum class EditKind
{
    gainStep,
    sendStep,
    bypass,
    connect,
    disconnect,
    deleteHub,
    undoDeleteHub,
    load
};

/** The edit, timed; and what puts the graph back for the next one, not timed. */
struct EditSteps
{
    std::function<void (EditedGraph&, int)> edit, restore;
};

EditSteps stepsFor (EditKind kind)
{
    switch (kind)
    {
        case EditKind::gainStep:
            return {[] (EditedGraph& g, int i) { g.graph.setConnectionVolume (g.gained, i % 2 == 0 ? 0.49f : 0.5f); },
                    nullptr};
        case EditKind::sendStep:
            return {[] (EditedGraph& g, int i)
                    { g.graph.findNode (g.mixed)->setProperty ("sendAmount", i % 2 == 0 ? 0.4 : 0.5); },
                    nullptr};
        case EditKind::bypass:
            return {[] (EditedGraph& g, int i) { g.graph.findNode (g.mixed)->setProperty ("bypass", i % 2 == 0); },
                    nullptr};
        case EditKind::connect:
            return {[] (EditedGraph& g, int) { g.graph.addConnection (g.spareLink()); },
                    [] (EditedGraph& g, int) { g.graph.removeConnection (g.spareLink()); }};
        case EditKind::disconnect:
            return {[] (EditedGraph& g, int) { g.graph.removeConnection (g.spareLink()); },
                    [] (EditedGraph& g, int) { g.graph.addConnection (g.spareLink()); }};
        case EditKind::deleteHub:
            return {[] (EditedGraph& g, int) { g.graph.removeNode (g.hub); },
                    [] (EditedGraph& g, int) { g.putBackHub(); }};
        case EditKind::undoDeleteHub:
            return {[] (EditedGraph& g, int) { g.putBackHub(); },
                    [] (EditedGraph& g, int) { g.graph.removeNode (g.hub); }};
        case EditKind::load:
            return {[] (EditedGraph& g, int)
                    {
                        // A whole graph replaced, as loading a file does: one build.
                        const AudioProcessorGraph::ScopedRebuildDeferral oneBuild (g.graph);
                        const int numNodes = g.graph.getNumNodes();
                        g.graph.clear();
                        g.feeders.clear();
                        g.build (numNodes);
                    },
                    nullptr};
    }
    return {};
}

void editStall (benchmark::State& state, EditKind kind)
{
    const int numNodes = (int) state.range (0);
    EditedGraph edited (numNodes);
    const auto steps = stepsFor (kind);
    if (kind == EditKind::disconnect || kind == EditKind::undoDeleteHub)
        steps.restore (edited, 0); // start from the state the edit undoes

    PlayerThread player (edited.graph);
    std::this_thread::sleep_for (std::chrono::milliseconds (20)); // the player is running
    player.restart();

    const int buildsBefore = edited.graph.getNumRebuilds();
    int restoreBuilds = 0, edits = 0;
    for (auto _ : state)
    {
        steps.edit (edited, edits++);
        if (steps.restore != nullptr)
        {
            state.PauseTiming();
            const int before = edited.graph.getNumRebuilds();
            steps.restore (edited, edits);
            restoreBuilds += edited.graph.getNumRebuilds() - before;
            state.ResumeTiming();
        }
    }

    const auto waits = player.takeWaits();
    state.counters["nodes"] = edited.graph.getNumNodes();
    state.counters["builds"] = (double) (edited.graph.getNumRebuilds() - buildsBefore - restoreBuilds) / edits;
    state.counters["playerBlocks"] = (double) waits.size();
    state.counters["playerRealTime"] = player.realTime ? 1 : 0;
    state.counters["playerWaitMaxUs"] = waits.empty() ? 0.0 : waits.back();
    state.counters["playerWaitP99Us"] = waits.empty() ? 0.0 : waits[(size_t) ((double) (waits.size() - 1) * 0.99)];
}

void sizes (benchmark::internal::Benchmark* b)
{
    b->Arg (200)->Arg (1000)->Arg (5000)->Unit (benchmark::kMicrosecond)->UseRealTime();
    // Long enough for the player to run many periods beside the edits.
    b->MinTime (0.3);
}
} // namespace

BENCHMARK_CAPTURE (editStall, gainStep, EditKind::gainStep)->Apply (sizes);
BENCHMARK_CAPTURE (editStall, sendStep, EditKind::sendStep)->Apply (sizes);
BENCHMARK_CAPTURE (editStall, bypass, EditKind::bypass)->Apply (sizes);
BENCHMARK_CAPTURE (editStall, connect, EditKind::connect)->Apply (sizes);
BENCHMARK_CAPTURE (editStall, disconnect, EditKind::disconnect)->Apply (sizes);
BENCHMARK_CAPTURE (editStall, deleteNodeWith32Links, EditKind::deleteHub)->Apply (sizes);
BENCHMARK_CAPTURE (editStall, undoDeleteNodeWith32Links, EditKind::undoDeleteHub)->Apply (sizes);
BENCHMARK_CAPTURE (editStall, load, EditKind::load)->Apply (sizes);
