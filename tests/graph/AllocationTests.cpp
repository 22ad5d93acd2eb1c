// The audio thread must not allocate: count every heap allocation made while
// processBlock runs, in steady state, with every kind of op in play.
#include "GraphFixtures.h"

#include "graph/StreamMeter.h"
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <map>
#include <type_traits>

namespace tevalon::test
{
namespace
{
/** Gains, a latent node with a send amount below 1 on a path beside a direct
    one (so delay ops too), a MIDI chain, and the MIDI I/O nodes. */
void buildBusyGraph (GraphFixture& f)
{
    const auto in = f.addIO (IO::AudioInput);
    const auto out = f.addIO (IO::AudioOutput);
    const auto gain = f.addNew<GainProcessor> (0.8f);
    const auto latent = f.addNew<DelayProcessor> (64);
    const auto producer = f.addNew<MidiProducer>();
    const auto consumer = f.addNew<MidiConsumer>();
    const auto midiIn = f.addIO (IO::MidiInput);
    const auto midiOut = f.addIO (IO::MidiOutput);

    f.connectStereo (in, gain, 0.5f);
    f.connectStereo (gain, latent);
    f.connectStereo (latent, out);
    f.connect (in, 0, out, 1, 0.25f);
    f.connect (producer, midiChannel, consumer, midiChannel);
    f.connect (midiIn, midiChannel, consumer, midiChannel);
    f.connect (consumer, 0, out, 0);
    f.connect (midiIn, midiChannel, midiOut, midiChannel);
    f.graph.findNode (latent)->setProperty ("sendAmount", 0.5);
}

/** Renders blocks of the given lengths (longer than the prepared size too) on a
    caller buffer of numChannels, as a stream's player does, optionally measuring
    each for the stream's meters the way the player does. */
template <typename T>
long allocationsWhileRendering (GraphFixture& f, std::initializer_list<int> blockSizes, int numChannels = 2,
                                StreamMeter* meter = nullptr)
{
    juce::AudioBuffer<T> buffer (numChannels, std::max (f.block, std::max (blockSizes)));
    juce::MidiBuffer midi;
    midi.ensureSize (32768); // the caller's own buffer takes what the graph sends out

    // The caller's buffer objects are built before counting, as a device's are:
    // only what the engine does inside processBlock counts.
    std::map<int, juce::AudioBuffer<T>> views;
    for (int n : blockSizes)
        views.emplace (n, juce::AudioBuffer<T> (buffer.getArrayOfWritePointers(), numChannels, n));

    auto renderOne = [&] (int n)
    {
        auto& view = views.at (n);
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), n / 2);
        auto process = [&]
        {
            const juce::ScopedLock sl (f.graph.getCallbackLock());
            f.graph.processBlock (view, midi);
        };
        if constexpr (std::is_same_v<T, float>)
            if (meter != nullptr)
                return meter->meterBlock (process, view.getArrayOfReadPointers(), numChannels, n, 48000.0);
        process();
    };

    for (int n : blockSizes)
        renderOne (n); // warm-up: first touches are allowed to settle

    AllocationCounter counter;
    for (int round = 0; round < 20; ++round)
        for (int n : blockSizes)
            renderOne (n);
    return counter.stop();
}
} // namespace

TEST (Allocation, CountingSeesAnAllocation)
{
#if TEVALON_SANITIZED
    GTEST_SKIP() << "the sanitizer owns malloc in this build";
#endif
    AllocationCounter counter;
    void* volatile p = std::malloc (16); // volatile: a malloc whose block is unused may be left out
    const auto count = counter.stop();
    std::free (p);
    EXPECT_EQ (count, 1);
}

TEST (Allocation, SteadyStateRenderingAllocatesNothing)
{
#if TEVALON_SANITIZED
    GTEST_SKIP() << "the sanitizer owns malloc in this build";
#endif
    GraphFixture f (2, 2, 512);
    buildBusyGraph (f);
    f.prepare();
    EXPECT_EQ (allocationsWhileRendering<float> (f, {512, 256, 37, 1}), 0);

    // The same blocks measured for the stream's meters, as the player measures them.
    StreamMeter meter;
    EXPECT_EQ (allocationsWhileRendering<float> (f, {512, 256, 37, 1}, 2, &meter), 0);
    EXPECT_GT (meter.takeLoad(), 0.0) << "the blocks went through the meter";
    EXPECT_EQ (meter.numChannels(), 2);
}

TEST (Allocation, WideDeviceRenderingAllocatesNothing)
{
#if TEVALON_SANITIZED
    GTEST_SKIP() << "the sanitizer owns malloc in this build";
#endif
    // 64 channels: every juce::AudioBuffer over that many channel pointers
    // allocates its channel list, so none may be built per block. A wide
    // plug-in, the I/O nodes and blocks longer than the prepared size.
    constexpr int width = 64;
    for (const bool twice : {false, true})
    {
        GraphFixture f (width, width, 256);
        const auto in = f.addIO (IO::AudioInput);
        const auto out = f.addIO (IO::AudioOutput);
        const auto wide = f.add (std::make_unique<GainProcessor> (0.5f, width));
        for (int c = 0; c < width; ++c)
        {
            f.connect (in, c, wide, c);
            f.connect (wide, c, out, c);
        }
        if (twice)
            f.graph.setProcessingPrecision (juce::AudioProcessor::doublePrecision);
        f.prepare();

        const auto allocations = twice ? allocationsWhileRendering<double> (f, {256, 100, 1, 700}, width)
                                       : allocationsWhileRendering<float> (f, {256, 100, 1, 700}, width);
        EXPECT_EQ (allocations, 0) << (twice ? "double" : "float");
    }
}

TEST (Allocation, MidiLoopAndSteadyTrafficAllocateNothing)
{
#if TEVALON_SANITIZED
    GTEST_SKIP() << "the sanitizer owns malloc in this build";
#endif
    // A MIDI loop whose nodes each add events every block, and a node that
    // sends a thousand events a block through a chain to the MIDI output.
    GraphFixture f (2, 2, 512);
    const auto a = f.add (std::make_unique<MidiRepeater> (20));
    const auto b = f.add (std::make_unique<MidiRepeater> (20));
    f.connect (a, midiChannel, b, midiChannel);
    f.connect (b, midiChannel, a, midiChannel);
    const auto busy = f.add (std::make_unique<MidiRepeater> (1000));
    const auto relay = f.add (std::make_unique<MidiRepeater> (0));
    const auto midiOut = f.addIO (IO::MidiOutput);
    f.connect (busy, midiChannel, relay, midiChannel);
    f.connect (relay, midiChannel, midiOut, midiChannel);
    f.connect (a, midiChannel, midiOut, midiChannel);
    f.prepare();

    EXPECT_EQ (allocationsWhileRendering<float> (f, {512, 64}), 0);
    EXPECT_EQ (f.processorOf<MidiRepeater> (relay)->eventsReceived, 1000);
}

TEST (Allocation, DoublePrecisionRenderingAllocatesNothing)
{
#if TEVALON_SANITIZED
    GTEST_SKIP() << "the sanitizer owns malloc in this build";
#endif
    GraphFixture f (2, 2, 512);
    buildBusyGraph (f);
    f.graph.setProcessingPrecision (juce::AudioProcessor::doublePrecision);
    f.prepare();
    EXPECT_EQ (allocationsWhileRendering<double> (f, {512, 100}), 0);
}
} // namespace tevalon::test
