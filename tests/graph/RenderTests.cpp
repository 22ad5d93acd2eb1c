// Sample-exact rendering: the send-amount mix, bypass, latency alignment, gains on
// copies, feedback, long blocks and precision.
#include "RenderFixtures.h"
#include "graph/SequenceBuilder.h"

#include <thread>

namespace tevalon::test
{
namespace
{
/** Processes by doubling, bypasses by tripling, so each path is visible. */
struct BypassProbe : TestProcessorBase
{
    BypassProbe() : TestProcessorBase (2, 2, "Probe") {}
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override { b.applyGain (2.0f); }
    void processBlockBypassed (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override { b.applyGain (3.0f); }
};

/** Records the block lengths it is handed. */
struct BlockRecorder : TestProcessorBase
{
    BlockRecorder() : TestProcessorBase (2, 2, "Recorder") {}
    void prepareToPlay (double, int) override { lengths.reserve (16); }
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override
    {
        lengths.push_back (b.getNumSamples());
    }
    std::vector<int> lengths;
};

/** A pure delay that also doubles, so that its wet path differs from its dry one. */
struct LoudDelay : DelayProcessor
{
    explicit LoudDelay (int n) : DelayProcessor (n) {}
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer& m) override
    {
        DelayProcessor::processBlock (b, m);
        b.applyGain (2.0f);
    }
};

/** Delays by N from the start but, like many real plug-ins, only reports it
    once it has processed a block — and from the audio thread. */
struct LateLatencyDelay : DelayProcessor
{
    explicit LateLatencyDelay (int n) : DelayProcessor (n), latency (n) { setLatencySamples (0); }
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer& m) override
    {
        DelayProcessor::processBlock (b, m);
        setLatencySamples (latency);
    }
    const int latency;
};

/** input 0 -> a delay of 50 that reports it late -> output 0, and input 0 ->
    output 1 directly: once compensated, both outputs carry the same samples. */
void addLateAndDirectPaths (Stream& s)
{
    const auto late = s.add (std::make_unique<LateLatencyDelay> (50));
    s.connect (s.in, 0, late, 0);
    s.connect (late, 0, s.out, 0);
    s.connect (s.in, 0, s.out, 1);
}
} // namespace

TEST (Render, SendAmountMixesWithTheLatencyCompensatedInput)
{
    struct Case
    {
        const char* what;
        juce::var sendAmount; // void = property absent
        bool latent;          // a pure 64-sample delay, else a gain of 2
        std::function<double (int, long)> expected;
    };
    const Case cases[] = {
        {"absent", juce::var(), false, [] (int c, long n) { return 2.0 * rampAt (c, n, 0); }},
        {"1", 1, false, [] (int c, long n) { return 2.0 * rampAt (c, n, 0); }},
        {"0.25", 0.25, false, [] (int c, long n) { return 0.25 * 2.0 * rampAt (c, n, 0) + 0.75 * rampAt (c, n, 0); }},
        {"1.5 acts as 1", 1.5, false, [] (int c, long n) { return 2.0 * rampAt (c, n, 0); }},
        {"-0.5 is not clamped", -0.5, false,
         [] (int c, long n) { return -0.5 * 2.0 * rampAt (c, n, 0) + 1.5 * rampAt (c, n, 0); }},
        {"0.5 on a delay lines up", 0.5, true,
         [] (int c, long n) { return 0.5 * 2.0 * rampAt (c, n, 64) + 0.5 * rampAt (c, n, 64); }},
        {"0 gives the delayed input", 0, true, [] (int c, long n) { return rampAt (c, n, 64); }},
    };

    for (auto& c : cases)
    {
        Stream s;
        const auto id =
            c.latent ? s.insert (std::make_unique<LoudDelay> (64)) : s.insert (std::make_unique<GainProcessor> (2.0f));
        if (! c.sendAmount.isVoid())
            s.graph.findNode (id)->setProperty ("sendAmount", c.sendAmount);
        s.prepare();

        const auto out = render (s.graph, 4, 256);
        for (int ch = 0; ch < 2; ++ch)
        {
            expectChannel (
                out, ch, [&] (long n) { return c.expected (ch, n); }, c.what);
        }
        if (c.latent)
        {
            EXPECT_EQ (s.processorOf<LoudDelay> (id)->processedBlocks, 4) << c.what;
        }
    }
}

TEST (Render, BypassCrossfadesOverOneBlockAndIsStillMixed)
{
    Stream s;
    const auto id = s.insert (std::make_unique<BypassProbe>());
    s.prepare();
    auto node = s.graph.findNode (id);
    const int rebuilds = s.graph.getNumRebuilds();

    expectChannel (
        render (s.graph, 1, 256), 0, [] (long n) { return 2.0 * rampAt (0, n, 0); }, "processed");

    // Read every block, no rebuild: across the next block from the processed output to the
    // bypassed one, then bypassed.
    node->setProperty ("bypass", true);
    expectChannel (
        render (s.graph, 2, 256), 0,
        [] (long n)
        {
            const double w = n < 256 ? fadeWeight (n, 256) : 1.0;
            return (3.0 * w + 2.0 * (1.0 - w)) * rampAt (0, n, 0);
        },
        "crossfading to bypassed");
    EXPECT_EQ (s.graph.getNumRebuilds(), rebuilds);

    // A send amount below 1 needs the dry path, which takes one build; the amount ramps in
    // across the next block.
    node->setProperty ("sendAmount", 0.5);
    EXPECT_EQ (s.graph.getNumRebuilds(), rebuilds + 1);
    expectChannel (
        render (s.graph, 2, 256), 0,
        [] (long n)
        {
            const double amount = n < 256 ? 1.0 - 0.5 * fadeWeight (n, 256) : 0.5;
            return (amount * 3.0 + (1.0 - amount)) * rampAt (0, n, 0);
        },
        "bypassed and mixed");

    // Back: the crossfade runs inside the mix.
    node->setProperty ("bypass", false);
    expectChannel (
        render (s.graph, 2, 256), 0,
        [] (long n)
        {
            const double w = n < 256 ? fadeWeight (n, 256) : 1.0;
            return (0.5 * (2.0 * w + 3.0 * (1.0 - w)) + 0.5) * rampAt (0, n, 0);
        },
        "crossfading back, mixed");
    EXPECT_EQ (s.graph.getNumRebuilds(), rebuilds + 1);
}

TEST (Render, SuspendedProcessorYieldsSilence)
{
    Stream s;
    const auto id = s.insert (std::make_unique<GainProcessor> (2.0f));
    s.prepare();
    s.graph.findNode (id)->getProcessor()->suspendProcessing (true);
    const auto out = render (s.graph, 2, 256);
    expectChannel (
        out, 0, [] (long) { return 0.0; }, "suspended");
    expectChannel (
        out, 1, [] (long) { return 0.0; }, "suspended");
}

TEST (Render, ParallelPathsLineUpAcrossBlocks)
{
    // Left: through a 100-sample delay and directly, summed. Right: directly only,
    // so it is delayed too, by the graph's latency.
    Stream s (64);
    const auto latent = s.addNew<DelayProcessor> (100);
    s.connect (s.in, 0, latent, 0);
    s.connect (latent, 0, s.out, 0);
    s.connect (s.in, 0, s.out, 0);
    s.connect (s.in, 1, s.out, 1);
    s.prepare();
    EXPECT_EQ (s.graph.getLatencySamples(), 100);

    const auto out = render (s.graph, 8, 64);
    expectChannel (
        out, 0, [] (long n) { return 2.0 * rampAt (0, n, 100); }, "summed paths");
    expectChannel (
        out, 1, [] (long n) { return rampAt (1, n, 100); }, "aligned path");
}

TEST (Render, GainOnOneConnectionNeverReachesAnotherConsumer)
{
    // The sink (more inputs than outputs) comes first and takes its input at 0.5;
    // the output node, later, must still see the source unscaled.
    Stream s;
    const auto sink = s.addNew<Sink>();
    s.connect (s.in, 0, sink, 0, 0.5f);
    s.connect (s.in, 0, s.out, 0);
    s.prepare();

    const auto out = render (s.graph, 2, 256);
    expectChannel (
        out, 0, [] (long n) { return rampAt (0, n, 0); }, "later consumer");
    auto* received = s.processorOf<Sink> (sink);
    ASSERT_EQ (received->received.size(), 256u);
    EXPECT_FLOAT_EQ (received->received[10], 0.5f * (float) rampAt (0, 256 + 10, 0));
}

TEST (Render, MixedSourceWithGainStaysUnscaledForALaterNode)
{
    Stream s;
    const auto mixer = s.addNew<GainProcessor> (1.0f);
    s.connect (s.in, 0, mixer, 0, 0.5f);
    s.connect (s.in, 1, mixer, 0);
    s.connect (mixer, 0, s.out, 0);
    s.connect (s.in, 0, s.out, 1);
    s.prepare();

    const auto out = render (s.graph, 2, 256);
    expectChannel (
        out, 0, [] (long n) { return 0.5 * rampAt (0, n, 0) + rampAt (1, n, 0); }, "mix");
    expectChannel (
        out, 1, [] (long n) { return rampAt (0, n, 0); }, "unscaled");
}

TEST (Render, FeedbackInputIsSilentInEveryBlock)
{
    Stream s;
    const auto a = s.addNew<GainProcessor> (1.0f);
    const auto b = s.addNew<GainProcessor> (1.0f);
    s.connect (s.in, 0, a, 0);
    s.connect (a, 0, b, 0);
    s.connect (b, 0, a, 0);
    s.connect (a, 0, s.out, 1);
    s.connect (b, 0, s.out, 0);
    s.prepare();

    // b feeds a, so b renders first and reads a's output as silence; a then
    // gets its input plus b's silence.
    const auto out = render (s.graph, 4, 256);
    expectChannel (
        out, 0, [] (long) { return 0.0; }, "b sees only feedback");
    expectChannel (
        out, 1, [] (long n) { return rampAt (0, n, 0); }, "a passes its input only");
}

TEST (Render, ABufferAProcessorClearedCarriesSamplesAgainNextBlock)
{
    // The engine hands a processor the same buffer object block after block;
    // one that cleared it last block must not find it still marked as clear,
    // or applyGain and clear would skip the new samples.
    struct ClearThenDouble : TestProcessorBase
    {
        explicit ClearThenDouble (int channels) : TestProcessorBase (channels, channels, "Clear then double") {}
        void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override
        {
            if (blocks++ % 2 == 0)
                b.clear();
            else
                b.applyGain (2.0f);
        }
        int blocks = 0;
    };

    for (const int width : {2, 40}) // narrow, and wide enough for prepared per-length buffers
    {
        Stream s (64, width, width);
        const auto probe = s.add (std::make_unique<ClearThenDouble> (width));
        for (int c = 0; c < width; ++c)
        {
            s.connect (s.in, c, probe, c);
            s.connect (probe, c, s.out, c);
        }
        s.prepare();
        const auto out = render (s.graph, 4, 64, width);
        for (int ch : {0, width - 1})
            expectChannel (
                out, ch, [&] (long n) { return (n / 64) % 2 == 0 ? 0.0 : 2.0 * rampAt (ch, n, 0); },
                width == 2 ? "narrow" : "wide");
    }
}

TEST (Render, MidiFeedbackInputReadsAsEmptyInEveryBlock)
{
    // a -> b -> a over MIDI, each adding one event per block: whichever renders
    // first reads the loop as empty, so the traffic stays the same every block.
    Stream s;
    const auto a = s.addNew<MidiRepeater>();
    const auto b = s.addNew<MidiRepeater>();
    const auto midiOut = s.addIO (IO::MidiOutput);
    s.connect (a, midiChannel, b, midiChannel);
    s.connect (b, midiChannel, a, midiChannel);
    s.connect (a, midiChannel, midiOut, midiChannel);
    s.prepare();

    auto* first = s.processorOf<MidiRepeater> (renderOrder (s.graph).front() == a ? a : b);
    auto* second = s.processorOf<MidiRepeater> (first == s.processorOf<MidiRepeater> (a) ? b : a);
    for (int block = 0; block < 50; ++block)
    {
        auto buffer = rampBlock<float> (2, 256);
        juce::MidiBuffer midi;
        s.graph.processBlock (buffer, midi);
        ASSERT_EQ (first->eventsReceived, 0) << "block " << block;
        ASSERT_EQ (second->eventsReceived, 1) << "block " << block;
        ASSERT_EQ (midi.getNumEvents(), first == s.processorOf<MidiRepeater> (a) ? 1 : 2) << "block " << block;
    }
}

TEST (Render, ChannelsADeviceDropsFallSilentAndPlayAgainWhenTheyReturn)
{
    // What a JACK device does when its ports are re-patched: the graph is
    // prepared again with fewer channels while every connection stays.
    struct Case
    {
        int ins, outs;
    };
    const Case cases[] = {{2, 2}, {1, 2}, {0, 2}, {1, 1}, {2, 1}, {2, 0}, {0, 0}, {2, 2}};

    Stream s (128);
    s.connectStereo (s.in, s.out);
    const auto gain = s.addNew<GainProcessor> (0.5f);
    s.connect (s.in, 1, gain, 0);
    s.connect (gain, 0, s.out, 0);
    s.prepare();

    for (auto& c : cases)
    {
        s.graph.setPlayConfigDetails (c.ins, c.outs, 48000.0, 128);
        s.graph.prepareToPlay (48000.0, 128);
        EXPECT_EQ (s.graph.getConnections().size(), 4u);

        const int width = juce::jmax (c.ins, c.outs);
        if (width == 0)
            continue;
        const auto out = render (s.graph, 2, 128, width);
        const auto input = [&] (int ch, long n) { return ch < c.ins ? rampAt (ch, n, 0) : 0.0; };
        for (int ch = 0; ch < width; ++ch)
        {
            const auto expected = [&] (long n)
            {
                if (ch >= c.outs)
                    return 0.0;
                return input (ch, n) + (ch == 0 ? 0.5 * input (1, n) : 0.0);
            };
            expectChannel (out, ch, expected,
                           (std::to_string (c.ins) + " in, " + std::to_string (c.outs) + " out").c_str());
        }
    }
}

TEST (Render, OfflineBlocksOffTheMessageThreadRenderAtOnce)
{
    // An offline renderer on its own thread prepares the graph and renders
    // while holding the callback lock: no block may come out silent, and a
    // latency reported late is compensated from the next block on.
    Stream s (256);
    addLateAndDirectPaths (s);

    Signal out (2);
    std::thread renderer (
        [&]
        {
            s.graph.setNonRealtime (true);
            s.graph.prepareToPlay (48000.0, 256);
            const juce::ScopedLock sl (s.graph.getCallbackLock());
            out = render (s.graph, 4, 256);
        });
    renderer.join();

    for (size_t n = 0; n < 256; ++n)
        ASSERT_EQ (out[1][n], rampAt (0, (long) n, 0)) << "first block, sample " << n;
    EXPECT_EQ (s.graph.getLatencySamples(), 50);
    for (size_t n = 256 + 50; n < out[0].size(); ++n)
        ASSERT_EQ (out[0][n], out[1][n]) << "paths misaligned at " << n;
}

TEST (Render, AddingIONodesCostsNoSecondRebuild)
{
    // Attaching an I/O node tells its listeners the channels changed; that is
    // no latency change, and a second rebuild would reset every delay line.
    Stream s;
    const auto latent = s.add (std::make_unique<DelayProcessor> (30));
    s.connect (s.in, 0, latent, 0);
    s.connect (latent, 0, s.out, 0);
    s.connect (s.in, 1, s.out, 1);
    s.prepare();
    s.addIO (IO::MidiInput);
    s.addIO (IO::MidiOutput);

    const auto* program = s.graph.getSequence<float>();
    pumpMessages (250);
    EXPECT_EQ (s.graph.getSequence<float>(), program);
}

TEST (Render, LongBlockIsRenderedInPreparedSizeChunks)
{
    Stream s (512);
    const auto recorder = s.insert (std::make_unique<BlockRecorder>());
    const auto latent = s.addNew<DelayProcessor> (3);
    s.graph.removeConnection ({{recorder, 0}, {s.out, 0}});
    s.connect (recorder, 0, latent, 0);
    s.connect (latent, 0, s.out, 0);
    const auto midiIn = s.addIO (IO::MidiInput);
    const auto midiOut = s.addIO (IO::MidiOutput);
    s.connect (midiIn, midiChannel, midiOut, midiChannel);
    s.prepare();

    auto buffer = rampBlock<float> (2, 1000);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 99), 700);
    s.graph.processBlock (buffer, midi);

    EXPECT_EQ (s.processorOf<BlockRecorder> (recorder)->lengths, (std::vector<int>{512, 488}));
    for (int n = 0; n < 1000; ++n)
        ASSERT_EQ (buffer.getSample (0, n), (float) rampAt (0, n, 3)) << n;

    // MIDI made by the chunks is dropped; the caller keeps its own events.
    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ ((*midi.begin()).samplePosition, 700);
}

TEST (Render, UnpreparedBlockOffTheMessageThreadIsSilent)
{
    Stream s;
    s.connectStereo (s.in, s.out);
    auto buffer = rampBlock<float> (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 99), 10);

    std::thread audio (
        [&]
        {
            const juce::ScopedLock sl (s.graph.getCallbackLock());
            s.graph.processBlock (buffer, midi);
        });
    audio.join();

    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
}

TEST (Render, DoubleSequenceRunsFloatOnlyProcessor)
{
    Stream s;
    const auto gain = s.insert (std::make_unique<GainProcessor> (0.5f));
    const auto latent = s.addNew<DelayProcessor> (10);
    s.connect (s.in, 0, latent, 1);
    s.connect (latent, 1, s.out, 1);
    s.graph.setProcessingPrecision (juce::AudioProcessor::doublePrecision);
    s.prepare();

    EXPECT_FALSE (s.graph.findNode (gain)->getProcessor()->isUsingDoublePrecision());
    EXPECT_TRUE (s.graph.findNode (latent)->getProcessor()->isUsingDoublePrecision());

    const auto out = render<double> (s.graph, 3, 256);
    expectChannel (
        out, 0, [] (long n) { return 0.5 * rampAt (0, n, 10); }, "float processor");
    expectChannel (
        out, 1, [] (long n) { return 0.5 * rampAt (1, n, 10) + rampAt (0, n, 10); }, "mixed precisions");
}

TEST (Render, DelayOpCarriesOverBetweenBlocks)
{
    DelayChannelOp<float> op (0, 3, std::make_shared<DelayLine<float>> (3), nullptr);
    float data[] = {1, 2, 3, 4, 5};
    float* channels[] = {data};
    op.perform ({channels, nullptr, nullptr, 5});
    EXPECT_EQ (std::vector<float> (data, data + 5), (std::vector<float>{0, 0, 0, 1, 2}));

    float next[] = {0, 0, 0};
    float* nextChannels[] = {next};
    op.perform ({nextChannels, nullptr, nullptr, 3});
    EXPECT_EQ (std::vector<float> (next, next + 3), (std::vector<float>{3, 4, 5}));
}

TEST (Render, LatencyReportedAfterProcessingIsCompensatedAfterARebuild)
{
    Stream s (256);
    addLateAndDirectPaths (s);
    s.prepare();
    EXPECT_EQ (s.graph.getLatencySamples(), 0);

    std::thread audio (
        [&]
        {
            auto buffer = rampBlock<float> (2, 256);
            juce::MidiBuffer midi;
            const juce::ScopedLock sl (s.graph.getCallbackLock());
            s.graph.processBlock (buffer, midi);
        });
    audio.join();

    ASSERT_TRUE (pumpUntil ([&] { return s.graph.getLatencySamples() == 50; }));

    const auto out = render (s.graph, 3, 256);
    for (size_t n = 50; n < out[0].size(); ++n)
        ASSERT_EQ (out[0][n], out[1][n]) << "paths misaligned at " << n;
}

TEST (Render, LateLatencyOnTheMessageThreadIsCompensatedFromTheNextBlock)
{
    // An offline renderer runs blocks on the message thread without a message
    // loop: the rebuild must not wait for one.
    Stream s (256);
    addLateAndDirectPaths (s);
    s.prepare();

    render (s.graph, 1, 256);
    const auto out = render (s.graph, 3, 256);
    EXPECT_EQ (s.graph.getLatencySamples(), 50);
    for (size_t n = 50; n < out[0].size(); ++n)
        ASSERT_EQ (out[0][n], out[1][n]) << "paths misaligned at " << n;
}
} // namespace tevalon::test
