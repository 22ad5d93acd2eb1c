// Sample-exact timing with real binaries: delay compensation around the VST3 delay fixture,
// LV2 plug-ins that report their latency only once they have processed, and MIDI between two
// VST3 fixtures.
#include "PluginTestSupport.h"

namespace tevalon::test
{
namespace
{
using fixture::delaySamples;

struct AlignmentCase
{
    int blockSize;
    bool directPathBeside; // the graph input also goes straight to the output
    double sendAmount;     // of the delay node
    float gain;            // the fixture's own parameter
    float expectedScale;   // output = expectedScale * input delayed by the fixture's latency
};

// With a send amount s the node mixes s of its processed signal with 1 - s of its input,
// delayed by its latency: s * gain + (1 - s), plus 1 for a direct path.
const AlignmentCase alignmentCases[] = {
    {64, false, 1.0, 1.0f, 1.0f},  // the delay itself, across blocks shorter than it
    {512, true, 1.0, 1.0f, 2.0f},  // the direct path waits for the delay
    {64, true, 1.0, 1.0f, 2.0f},   //
    {512, false, 0.5, 1.0f, 1.0f}, // half sent at full gain: the input at full level
    {100, true, 0.5, 0.5f, 1.75f}, //
    {512, false, 0.0, 0.5f, 1.0f}, // nothing sent: only the aligned input
};

class DelayFixtureAlignment : public ::testing::TestWithParam<AlignmentCase>
{
};

TEST_P (DelayFixtureAlignment, PathsLineUpSampleExactly)
{
    const auto& param = GetParam();
    PlayingGraph graph (2, param.blockSize);
    const auto delay = graph.add (describePlugin ("VST3", fixtureBundle ("TevalonDelay").getFullPathName()));
    ASSERT_NE (delay, 0u) << graph.failures.joinIntoString ("; ");
    graph.connectAudio (PlayingGraph::inputNode, delay, 2);
    graph.connectAudio (delay, PlayingGraph::outputNode, 2);
    if (param.directPathBeside)
        graph.connectAudio (PlayingGraph::inputNode, PlayingGraph::outputNode, 2);

    auto* gain = parameterNamed (graph.processorOf (delay), "Gain");
    ASSERT_NE (gain, nullptr);
    gain->setValueNotifyingHost (param.gain / 2.0f); // the range is 0 to 2
    graph.findNode (delay)->setProperty ("sendAmount", param.sendAmount);
    graph.engineOutsideHistory().rebuild();

    EXPECT_EQ (graph.processorOf (delay).getLatencySamples(), delaySamples);
    EXPECT_EQ (graph.engine().getLatencySamples(), delaySamples);
    // A changed send amount ramps in across the next block: that one plays silence.
    graph.render (silence (2, param.blockSize));

    const auto input = toneSignal (2, 4000);
    const auto output = graph.render (input);
    EXPECT_LT (differenceFromDelayed (output, input, delaySamples, param.expectedScale), 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (VST3, DelayFixtureAlignment, ::testing::ValuesIn (alignmentCases));

//==============================================================================
struct LateLatencyCase
{
    const char* uri;
    int channels;
    const char* parameter; // set before processing, or none
    float normalisedValue;
};

const LateLatencyCase lateLatencyCases[] = {
    // x42's limiter: a look-ahead whose length it reports after its first run.
    {"http://gareus.org/oss/lv2/dpl#stereo", 2, nullptr, 0.0f},
    // x42's delay line in the mode that reports its delay (0 to 192000 samples) as latency.
    {"http://gareus.org/oss/lv2/nodelay", 1, "Delay Time", 300.0f / 192000.0f},
};

class LateLatency : public ::testing::TestWithParam<LateLatencyCase>
{
};

TEST_P (LateLatency, TheGraphRealignsOnceTheLatencyIsKnown)
{
    const auto& param = GetParam();
    PlayingGraph graph (param.channels, 256);
    const auto plugin = graph.add (describePlugin ("LV2", param.uri));
    ASSERT_NE (plugin, 0u) << graph.failures.joinIntoString ("; ");
    graph.connectAudio (PlayingGraph::inputNode, plugin, param.channels);
    graph.connectAudio (plugin, PlayingGraph::outputNode, param.channels);
    graph.connectAudio (PlayingGraph::inputNode, PlayingGraph::outputNode, param.channels);
    auto& processor = graph.processorOf (plugin);
    if (param.parameter != nullptr)
    {
        auto* parameter = parameterNamed (processor, param.parameter);
        ASSERT_NE (parameter, nullptr);
        parameter->setValueNotifyingHost (param.normalisedValue);
    }

    ASSERT_EQ (processor.getLatencySamples(), 0) << "the plug-in no longer reports its latency late";
    ASSERT_EQ (graph.engine().getLatencySamples(), 0);

    graph.render (silence (param.channels, 48000)); // silence, also to settle
    const int latency = processor.getLatencySamples();
    ASSERT_GT (latency, 0);
    EXPECT_TRUE (pumpUntil ([&] { return graph.engine().getLatencySamples() == latency; }))
        << "the graph still reports " << graph.engine().getLatencySamples() << ", the plug-in " << latency;

    // Low enough that the limiter leaves it alone.
    auto input = toneSignal (param.channels, 8000);
    input.applyGain (0.1f);
    const auto output = graph.render (input);
    EXPECT_LT (differenceFromDelayed (output, input, latency, 2.0f), 1.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (LV2, LateLatency, ::testing::ValuesIn (lateLatencyCases),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.channels == 1 ? "nodelay" : "dpl"); });

//==============================================================================
TEST (Vst3Midi, NotesFromOneFixturePlayTheOtherSampleExactly)
{
    using namespace fixture;
    PlayingGraph graph (2, 256);
    const auto notes = graph.add (describePlugin ("VST3", fixtureBundle ("TevalonNotes").getFullPathName()));
    const auto synth = graph.add (describePlugin ("VST3", fixtureBundle ("TevalonSynth").getFullPathName()));
    ASSERT_NE (notes, 0u) << graph.failures.joinIntoString ("; ");
    ASSERT_NE (synth, 0u) << graph.failures.joinIntoString ("; ");
    EXPECT_TRUE (graph.processorOf (notes).producesMidi());
    EXPECT_TRUE (graph.processorOf (synth).acceptsMidi());
    ASSERT_TRUE (graph.connect ({{notes, midiChannel}, {synth, midiChannel}}));
    graph.connectAudio (synth, PlayingGraph::outputNode, 2);

    const auto output = graph.render (silence (2, notePeriod + noteOffOffset + 10));

    for (const int noteStart : {noteOnOffset, notePeriod + noteOnOffset})
    {
        EXPECT_EQ (output.getSample (0, noteStart - 1), 0.0f) << noteStart;
        EXPECT_NEAR (output.getSample (0, noteStart), (float) synthPeak, 1.0e-6f) << noteStart;
        EXPECT_GT (output.getMagnitude (0, noteStart, noteOffOffset - noteOnOffset), 0.2f) << noteStart;
        EXPECT_EQ (output.getMagnitude (0, noteStart + noteOffOffset - noteOnOffset, 10), 0.0f) << noteStart;
    }
}
} // namespace
} // namespace tevalon::test
