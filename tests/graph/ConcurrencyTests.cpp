// An audio thread renders without pause while the message thread edits the
// graph thousands of times: structural edits, alone and in batches that build
// once, and live values (gains, send amounts, bypass) that build rarely or never.
// Run under ThreadSanitizer in the sanitizer build.
#include "GraphFixtures.h"

#include <random>
#include <thread>

namespace tevalon::test
{
namespace
{
/** Renders blocks the way a device callback does: callback lock held per block. */
class AudioThread
{
public:
    // The thread starts inside the initialiser list, so run() may be executing before the
    // constructor returns. It reads graph, stop and blocks, which is why thread is declared after
    // them.
    explicit AudioThread (Graph& g) : graph (g), thread ([this] { run(); }) {}

    // Stops and joins, so no block is being rendered once this returns. Both tests declare the
    // AudioThread after the fixture, so it is destroyed first and the graph outlives the
    // rendering.
    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    long blocksRendered() const { return blocks.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (2048);
        while (! stop)
        {
            // The graph renders in place, so the input has to be written again for each block, or
            // the next one would be fed the previous output.
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, 256);
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            {
                // The lock covers one block only and is dropped before the yield, which leaves the
                // message thread a gap to take it in.
                const juce::ScopedLock sl (graph.getCallbackLock());
                graph.processBlock (buffer, midi);
            }
            ++blocks;
            std::this_thread::yield();
        }
    }

    Graph& graph;
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread thread;
};

/** Random edits of every kind the message thread makes. */
class Editor
{
public:
    Editor (GraphFixture& fixture, unsigned seed) : f (fixture), rng (seed) {}

    void step()
    {
        // Thirteen equally likely values, with repeated labels as weights: connecting has 3
        // chances in 13, adding a node or setting a gain 2 each, the others 1. The value 9 falls
        // to the default.
        switch (pick (0, 12))
        {
            case 10:
            case 11: setGain(); break;
            case 12: batch(); break;
            case 0:
            case 1: addNode(); break;
            case 2: removeNode(); break;
            case 3:
            case 4:
            case 5: connect(); break;
            case 6: disconnect(); break;
            case 7: toggleProperty(); break;
            case 8: f.graph.disconnectNode (randomId()); break;
            default: f.graph.removeIllegalConnections(); break;
        }
    }

private:
    int pick (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); }

    // Gives 0 when the graph is empty; otherwise the id of a node picked by position, since ids
    // have gaps after removals.
    NodeId randomId()
    {
        const auto& nodes = f.graph.getNodes();
        return nodes.empty() ? 0 : nodes[(size_t) pick (0, (int) nodes.size() - 1)]->nodeId;
    }

    void addNode()
    {
        // Checked before adding, so the graph can reach 25 nodes, I/O nodes included, and then
        // stops growing.
        if (f.graph.getNumNodes() > 24)
            return;
        switch (pick (0, 3))
        {
            case 0: f.addNew<GainProcessor> (0.5f); break;
            case 1: f.addNew<DelayProcessor> (pick (1, 200)); break;
            case 2: f.addNew<MidiProducer>(); break;
            default: f.addNew<MidiConsumer>(); break;
        }
    }

    void removeNode()
    {
        const auto id = randomId();
        // The test adds its input and output first, so they hold ids 1 and 2.
        if (id > 2) // keep the I/O nodes
            f.graph.removeNode (id);
    }

    void connect()
    {
        // One attempt in four is MIDI. Ends are picked blindly, so a node to itself, a duplicate
        // or MIDI into a gain can come up; the graph refuses those, and the result is ignored on
        // purpose.
        const bool midi = pick (0, 3) == 0;
        f.graph.addConnection ({{randomId(), midi ? midiChannel : pick (0, 1)},
                                {randomId(), midi ? midiChannel : pick (0, 1)},
                                pick (0, 1) ? 1.0f : 0.5f});
    }

    void disconnect()
    {
        const auto connections = f.graph.getConnections();
        if (! connections.empty())
            f.graph.removeConnection (connections[(size_t) pick (0, (int) connections.size() - 1)]);
    }

    void toggleProperty()
    {
        if (auto node = f.graph.findNode (randomId()))
        {
            if (pick (0, 1))
                node->setProperty ("bypass", pick (0, 1) == 1);
            else
                node->setProperty ("sendAmount", pick (0, 4) / 4.0);
        }
    }

    void setGain()
    {
        // A local list that only names the ends of a connection: the volume listed in it is not
        // the stored one. The new gain runs from 0 to 2 in quarters.
        const auto connections = f.graph.getConnections();
        if (! connections.empty())
            f.graph.setConnectionVolume (connections[(size_t) pick (0, (int) connections.size() - 1)],
                                         (float) pick (0, 8) / 4.0f);
    }

    /** A few edits that build once, as an undo step does. */
    void batch()
    {
        // step() can choose batch() again, so deferrals nest, and only the outermost one builds
        // when it ends. A batch makes 4 steps on average with 1 chance in 13 of another batch
        // each, so the recursion dies out.
        const Graph::ScopedRebuildDeferral oneBuild (f.graph);
        for (int i = pick (2, 6); --i >= 0;)
            step();
    }

    GraphFixture& f;
    std::mt19937 rng;
};
} // namespace

TEST (GraphConcurrency, RenderingContinuesWhileTheGraphIsEditedThousandsOfTimes)
{
    GraphFixture f (2, 2, 256);
    const auto in = f.addIO (IO::AudioInput);
    const auto out = f.addIO (IO::AudioOutput);
    f.connectStereo (in, out);
    f.prepare();

    AudioThread audio (f.graph);
    Editor editor (f, 1234);

    long blocksSeenAt1000 = 0;
    for (int i = 0; i < 4000; ++i)
    {
        editor.step();
        if (i % 64 == 0)
            pumpMessages (1); // deliver change messages and posted rebuilds
        // Two readings show progress on both sides of this step: a renderer that stalled after it
        // would leave the final count equal to this one.
        if (i == 1000)
            blocksSeenAt1000 = audio.blocksRendered();
    }

    EXPECT_GT (blocksSeenAt1000, 0);
    EXPECT_GT (audio.blocksRendered(), blocksSeenAt1000);
}

TEST (GraphConcurrency, ReleaseAndPrepareWhileRendering)
{
    GraphFixture f (2, 2, 256);
    const auto in = f.addIO (IO::AudioInput);
    const auto out = f.addIO (IO::AudioOutput);
    const auto latent = f.addNew<DelayProcessor> (32);
    f.connectStereo (in, latent);
    f.connectStereo (latent, out);
    f.prepare();

    AudioThread audio (f.graph);
    // Keep cycling until the audio thread has rendered between the cycles too.
    for (int i = 0; i < 200 || (audio.blocksRendered() < 50 && i < 100000); ++i)
    {
        {
            // The lock keeps the release from landing in the middle of a block. It is free again
            // before the prepare below, so the audio thread may also call processBlock on a
            // released graph.
            const juce::ScopedLock sl (f.graph.getCallbackLock());
            f.graph.releaseResources();
        }
        // The audio thread keeps sending 256 samples, so every other cycle gives it blocks twice
        // the prepared size.
        f.graph.prepareToPlay (48000.0, i % 2 == 0 ? 256 : 128);
    }
    EXPECT_TRUE (f.graph.isGraphPrepared());
    // The loop's cap of 100000 cycles turns a stalled audio thread into a failure here instead of
    // a test that hangs.
    EXPECT_GE (audio.blocksRendered(), 50);
}
} // namespace tevalon::test
