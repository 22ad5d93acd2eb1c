// JACK MIDI in, in the real program on the test services' JACK server: each stream's client
// has a MIDI input port beside its audio ports, and notes sent into stream 1's port play its
// graph's synth in the very cycle they are sent in, from the sample they are sent at. The
// test's own clients (a MIDI sender and a recorder) link libjack directly.
#include "JackMidiClients.h"
#include "ProgramTestSupport.h"

#include "../fixtures/FixtureBehaviour.h"
#include "app/AppSettings.h"
#include "app/AudioStreams.h"
#include "documents/InternalPluginFormat.h"
#include "documents/PluginFormats.h"
#include "graph/GraphTypes.h"

#include <csignal>
#include <optional>

namespace tevalon::test
{
namespace
{
constexpr NodeId outputNode = 2, midiInputNode = 3, synthNode = 4;
constexpr int cycleLength = 256; // the test services' JACK period
constexpr juce::uint8 noteOnStatus = 0x90, noteOffStatus = 0x80;

juce::String midiPortOf (int stream)
{
    return streams::jackClientName (stream) + ":midi_in";
}

/** A stored stream graph: the MIDI input through the synth fixture to both outputs. */
std::unique_ptr<juce::XmlElement> synthGraph()
{
    const auto synth =
        findPluginType ("VST3", juce::File (TEVALON_FIXTURE_DIR).getChildFile ("TevalonSynth.vst3").getFullPathName());
    if (! synth)
        return nullptr;

    auto graph = graphWithConnections ({});
    auto addNode = [&graph] (NodeId uid, const juce::PluginDescription& description)
    {
        auto* filter = graph->createNewChildElement ("FILTER");
        filter->setAttribute ("uid", (int) uid);
        filter->setAttribute ("x", 0.5);
        filter->setAttribute ("y", 0.3 + 0.2 * (int) (uid - midiInputNode));
        filter->addChildElement (description.createXml().release());
    };
    addNode (midiInputNode, InternalPluginFormat().midiInputType);
    addNode (synthNode, *synth);

    auto connect = [&graph] (NodeId from, int fromChannel, NodeId to, int toChannel)
    {
        auto* connection = graph->createNewChildElement ("CONNECTION");
        connection->setAttribute ("srcFilter", (int) from);
        connection->setAttribute ("srcChannel", fromChannel);
        connection->setAttribute ("dstFilter", (int) to);
        connection->setAttribute ("dstChannel", toChannel);
    };
    connect (midiInputNode, midiChannel, synthNode, midiChannel);
    connect (synthNode, 0, outputNode, 0);
    connect (synthNode, 1, outputNode, 1);
    return graph;
}

/** One try of the below: a note-on sent at the frame, then a note-off. */
std::optional<std::int64_t> onsetOfOneTry (JackMidiSender& sender, JackRecorder& recorder, int frame)
{
    constexpr int recordedCycles = 6;
    recorder.start();
    if (! recorder.waitFor (cycleLength))
        return std::nullopt;
    const auto sentCycle = sender.send ({noteOnStatus, (juce::uint8) fixture::noteNumber, 127}, frame);
    recorder.waitFor (recordedCycles * cycleLength);
    const auto recording = recorder.stop();
    sender.send ({noteOffStatus, (juce::uint8) fixture::noteNumber, 0}, 0);
    if (sentCycle < 0)
        return std::nullopt;

    for (size_t i = 0; i < recording.samples.size(); ++i)
        if (std::abs (recording.samples[i]) > 0.5f * (float) fixture::synthPeak)
            return recording.frames[i] - sentCycle;
    return std::nullopt;
}

/** Where a note sent at a frame of a cycle was first heard on stream 1's output, in frames
    after the start of the cycle it was sent in; nothing if it was not heard. A try during
    which the server dropped a cycle (on a loaded machine) is made again: what was sent or
    played in that cycle may be lost, a note-off before it too. */
std::optional<std::int64_t> noteOnsetAfterSendingCycle (JackMidiSender& sender, JackRecorder& recorder, int frame)
{
    constexpr int maxTries = 10;
    std::optional<std::int64_t> onset;
    for (int attempt = 0; attempt < maxTries; ++attempt)
    {
        const int xrunsBefore = sender.xruns();
        sender.send ({noteOffStatus, (juce::uint8) fixture::noteNumber, 0}, 0);
        onset = onsetOfOneTry (sender, recorder, frame);
        if (sender.xruns() == xrunsBefore)
            return onset;
    }
    return onset;
}
} // namespace

TEST (JackMidiInput, EveryStreamHasAMidiPortAndItsNotesPlayInTheCycleAndAtTheFrameTheyAreSentAt)
{
    JackMidiSender sender;
    JackRecorder recorder (16 * cycleLength);
    ASSERT_TRUE (sender.isOpen() && recorder.isOpen()) << "needs the test services' JACK server";
    const auto stored = synthGraph();
    ASSERT_NE (stored, nullptr) << "the synth fixture";

    TemporaryFolder home;
    {
        juce::PropertiesFile settings (settingsFileIn (home.folder), makeAppSettingsOptions());
        settings.setValue (streams::graphKey (1), stored.get());
        ASSERT_TRUE (settings.save());
    }
    TevalonProcess program (home.folder);
    ASSERT_TRUE (program.waitForWindow());

    const auto ports = jackPorts();
    for (int stream = 1; stream <= streams::numStreams; ++stream)
        EXPECT_TRUE (ports.contains (midiPortOf (stream))) << ports.joinIntoString (", ");
    // Only the streams' clients: the test's own have none.
    EXPECT_FALSE (ports.contains ("tevalon-test-recorder:midi_in"));

    ASSERT_TRUE (jackConnect (sender.outputPort(), midiPortOf (1)));
    ASSERT_TRUE (jackConnect (streams::jackClientName (1) + ":out_1", recorder.inputPort()));

    // Stream 1 plays once its graph has loaded, after the window showed.
    ASSERT_TRUE (pumpUntil ([&] { return noteOnsetAfterSendingCycle (sender, recorder, 100).has_value(); }, 20000))
        << "no note sent into " << midiPortOf (1).toStdString() << " was heard";

    // The first, a middle and the last frame of a cycle.
    for (const int frame : {0, 100, cycleLength - 1})
    {
        const auto onset = noteOnsetAfterSendingCycle (sender, recorder, frame);
        if (! onset.has_value())
        {
            // On to the end all the same: the program is ended as a user ends it.
            ADD_FAILURE() << "a note sent at frame " << frame << " was not heard";
            continue;
        }
        EXPECT_EQ (*onset, frame) << "a note sent at frame " << frame << " of a cycle was heard " << *onset - frame
                                  << " frames late";
    }

    ASSERT_TRUE (program.sendSignal (SIGTERM));
    ASSERT_TRUE (program.waitForExit());
}
} // namespace tevalon::test
