// The graph's I/O nodes in a render: the device's block in and out, several output
// nodes, narrow callers, MIDI through, bypassed I/O nodes, and channel changes.
#include "RenderFixtures.h"

namespace tevalon::test
{
namespace
{
/** No inputs, two outputs: a constant level, as a generator gives. */
struct Tone : TestProcessorBase
{
    Tone() : TestProcessorBase (0, 2, "Tone") {}
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), 0.25f, b.getNumSamples());
    }
};
} // namespace

TEST (GraphIO, InputToOutputPassesTheBlockThrough)
{
    Stream s;
    s.connectStereo (s.in, s.out);
    s.prepare();
    const auto out = render (s.graph, 2, 256);
    expectChannel (
        out, 0, [] (long n) { return rampAt (0, n, 0); }, "left");
    expectChannel (
        out, 1, [] (long n) { return rampAt (1, n, 0); }, "right");
}

TEST (GraphIO, TwoOutputNodesAddUp)
{
    Stream s;
    const auto second = s.addIO (IO::AudioOutput);
    s.connectStereo (s.in, s.out);
    s.connectStereo (s.in, second);
    s.prepare();
    expectChannel (
        render (s.graph, 1, 256), 1, [] (long n) { return 2.0 * rampAt (1, n, 0); }, "sum");
}

TEST (GraphIO, TheInputStaysWholeWhicheverOfTheIONodesRunsFirst)
{
    // A generator feeds the output and the input feeds only a sink: independent
    // paths, rendered in the order the nodes were added. Run first, the output
    // node must not overwrite the caller's block before the input node reads it.
    for (const bool outputFirst : {true, false})
    {
        GraphFixture f (2, 2, 256);
        NodeId in = 0, out = 0;
        if (outputFirst)
            out = f.addIO (IO::AudioOutput), in = f.addIO (IO::AudioInput);
        else
            in = f.addIO (IO::AudioInput), out = f.addIO (IO::AudioOutput);
        f.connectStereo (f.addNew<Tone>(), out);
        const auto sinkId = f.addNew<Sink>();
        f.connectStereo (in, sinkId);
        f.prepare();

        const auto ops = f.graph.getSequence<float>()->describeOps();
        const auto positionOf = [&] (NodeId id)
        {
            const auto prefix = "process " + std::to_string (id) + " ";
            return std::find_if (ops.begin(), ops.end(), [&] (auto& op) { return op.rfind (prefix, 0) == 0; }) -
                   ops.begin();
        };
        ASSERT_EQ (positionOf (out) < positionOf (in), outputFirst) << "the order this case is about";

        const auto rendered = render (f.graph, 2, 256);
        for (int c = 0; c < 2; ++c)
            expectChannel (
                rendered, c, [] (long) { return 0.25; }, "the generator");
        const auto& received = f.processorOf<Sink> (sinkId)->received;
        ASSERT_EQ (received.size(), 256u);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (received[(size_t) i], (float) rampAt (0, 256 + i, 0))
                << "sample " << i << (outputFirst ? ", output first" : ", input first");
    }
}

TEST (GraphIO, NarrowCallerBufferTakesOnlyItsChannels)
{
    Stream s;
    s.connectStereo (s.in, s.out);
    s.prepare();
    expectChannel (
        render (s.graph, 2, 256, 1), 0, [] (long n) { return rampAt (0, n, 0); }, "mono caller");
}

TEST (GraphIO, MidiInputToMidiOutputKeepsEventsAndPositions)
{
    GraphFixture f;
    const auto in = f.addIO (IO::MidiInput);
    const auto out = f.addIO (IO::MidiOutput);
    f.connect (in, midiChannel, out, midiChannel);
    f.prepare();

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 99), 3);
    midi.addEvent (juce::MidiMessage::noteOff (2, 61), 400);
    f.graph.processBlock (buffer, midi);

    std::vector<std::pair<int, int>> seen;
    for (const auto m : midi)
        seen.push_back ({m.samplePosition, m.getMessage().getNoteNumber()});
    EXPECT_EQ (seen, (std::vector<std::pair<int, int>>{{3, 60}, {400, 61}}));
}

TEST (GraphIO, ABypassedIONodeFadesOutOverOneBlockThenPassesNothingAndFadesBackIn)
{
    // A bypassed input is silent and a bypassed output contributes nothing; the switch
    // fades the node's audio across one block, either way.
    for (const bool bypassInput : {true, false})
    {
        SCOPED_TRACE (bypassInput ? "input" : "output");
        Stream s;
        s.connectStereo (s.in, s.out);
        s.prepare();
        auto node = s.graph.findNode (bypassInput ? s.in : s.out);

        node->setProperty ("bypass", true);
        expectChannel (
            render (s.graph, 2, 256), 0,
            [] (long n) { return n < 256 ? rampAt (0, n, 0) * (1.0 - fadeWeight (n, 256)) : 0.0; }, "fading out");

        node->setProperty ("bypass", false);
        expectChannel (
            render (s.graph, 2, 256), 0,
            [] (long n) { return n < 256 ? rampAt (0, n, 0) * fadeWeight (n, 256) : rampAt (0, n, 0); }, "fading in");
    }
}

TEST (GraphIO, DescriptionOfUnattachedMidiInput)
{
    IO midiIn (IO::MidiInput);
    juce::PluginDescription d;
    midiIn.fillInPluginDescription (d);
    EXPECT_EQ (d.name, "MIDI Input");
    EXPECT_EQ (d.category, "I/O devices");
    EXPECT_EQ (d.pluginFormatName, "Internal");
    EXPECT_EQ (d.manufacturerName, "JUCE");
    EXPECT_EQ (d.uniqueId, juce::String ("MIDI Input").hashCode());
}

TEST (GraphIO, FirstProgramAfterAChannelChangeUsesTheNewCounts)
{
    // I/O nodes added while the graph had no channels: the first program built
    // for a stereo device must give them stereo slots, so an unconnected graph
    // is silent and a connected one passes both channels.
    for (const bool connected : {false, true})
    {
        GraphFixture f (0, 0, 64);
        const auto in = f.addIO (IO::AudioInput);
        const auto out = f.addIO (IO::AudioOutput);
        f.graph.setPlayConfigDetails (2, 2, 48000.0, 64);
        f.graph.prepareToPlay (48000.0, 64);
        if (connected)
            f.connectStereo (in, out);

        const auto result = render (f.graph, 1, 64);
        for (int ch = 0; ch < 2; ++ch)
            expectChannel (
                result, ch, [&] (long n) { return connected ? rampAt (ch, n, 0) : 0.0; },
                connected ? "connected" : "unconnected");
    }
}
} // namespace tevalon::test
