// The program run as its own process on the test services' X display and JACK server, with a
// home folder of its own, and driven as a user drives it.
#include "ProgramTestSupport.h"

#include "app/AppSettings.h"
#include "app/AudioStreams.h"

namespace tevalon::test
{
namespace
{
const juce::StringArray graphKeys{"Graph1", "Graph2", "Graph3", "Graph4"};
const juce::StringArray deviceKeys{"audioDeviceState1", "audioDeviceState2", "audioDeviceState3", "audioDeviceState4"};

void expectQuitKeys (const juce::File& home)
{
    const auto settings = readSettings (home);
    for (auto& key : graphKeys)
    {
        auto graph = settings->getXmlValue (key);
        ASSERT_NE (graph, nullptr) << key.toStdString();
        EXPECT_EQ (graph->getTagName(), "FILTERGRAPH");
        EXPECT_EQ (graph->getNumChildElements(), 2) << "a new graph: its input and output node";
    }
    EXPECT_TRUE (settings->getValue ("mainWindowPos").isNotEmpty());
    for (auto& key : deviceKeys)
        EXPECT_FALSE (settings->containsKey (key)) << key.toStdString() << ": its dialog was never used";
}

/** Stores a graph joining input to output channels for the first numStreams
    streams, starts the program on that home and returns its four JACK clients,
    stream 1 first; fewer when it did not come up. */
juce::StringArray startWithGraphs (TemporaryFolder& home, std::unique_ptr<TevalonProcess>& program,
                                   const std::vector<std::pair<int, int>>& inputToOutput, int numStreams)
{
    {
        juce::PropertiesFile settings (settingsFileIn (home.folder), makeAppSettingsOptions());
        for (int stream = 1; stream <= numStreams; ++stream)
            settings.setValue (streams::graphKey (stream), graphWithConnections (inputToOutput).get());
        if (! settings.save())
            return {};
    }

    const auto portsBefore = jackPorts();
    program = std::make_unique<TevalonProcess> (home.folder);
    juce::StringArray clients;
    if (program->waitForWindow())
        pumpUntil ([&] { return (clients = newJackClients (portsBefore)).size() == 4; }, 10000);
    return clients;
}

TEST (Program, FirstStartIsCentredAndCtrlQStoresGraphsAndWindowPosition)
{
    TemporaryFolder home;
    TevalonProcess program (home.folder);
    ASSERT_TRUE (program.waitForWindow());

    const auto geometry = geometryOf (program.windowId());
    EXPECT_EQ (geometry.width, 800);
    EXPECT_EQ (geometry.height, 600);
    auto screen = juce::StringArray::fromTokens (runTool ({"xdotool", "getdisplaygeometry"}), " \n", "");
    screen.removeEmptyStrings();
    ASSERT_EQ (screen.size(), 2);
    EXPECT_EQ (geometry.x, (screen[0].getIntValue() - 800) / 2);
    EXPECT_EQ (geometry.y, (screen[1].getIntValue() - 600) / 2);

    program.pressCtrlQ();
    ASSERT_TRUE (program.waitForExit()) << "Ctrl+Q quits";
    expectQuitKeys (home.folder);
}

TEST (Program, CloseButtonStoresTheSameKeys)
{
    TemporaryFolder home;
    TevalonProcess program (home.folder);
    ASSERT_TRUE (program.waitForWindow());
    ASSERT_TRUE (program.pressCloseButton());
    ASSERT_TRUE (program.waitForExit()) << "the close button quits";
    expectQuitKeys (home.folder);
}

TEST (Program, NextStartRestoresTheFourGraphsAndTheWindowPlace)
{
    TemporaryFolder home;
    {
        juce::PropertiesFile settings (settingsFileIn (home.folder), makeAppSettingsOptions());
        // Stream N's graph carries N - 1 connections, so each graph is told apart from the others.
        settings.setValue ("Graph2", graphWithConnections ({{0, 0}}).get());
        settings.setValue ("Graph3", graphWithConnections ({{0, 0}, {1, 1}}).get());
        settings.setValue ("Graph4", graphWithConnections ({{0, 0}, {1, 1}, {0, 1}}).get());
        settings.setValue ("mainWindowPos", "100 80 640 480");
        ASSERT_TRUE (settings.save());
    }

    TevalonProcess program (home.folder);
    ASSERT_TRUE (program.waitForWindow());
    const auto geometry = geometryOf (program.windowId());
    EXPECT_EQ (geometry.x, 100);
    EXPECT_EQ (geometry.y, 80);
    EXPECT_EQ (geometry.width, 640);
    EXPECT_EQ (geometry.height, 480);

    program.pressCtrlQ();
    ASSERT_TRUE (program.waitForExit());
    const auto settings = readSettings (home.folder);
    for (int stream = 1; stream <= 4; ++stream)
    {
        auto graph = settings->getXmlValue (streams::graphKey (stream));
        ASSERT_NE (graph, nullptr);
        EXPECT_EQ (countConnections (*graph), stream - 1) << "stream " << stream;
    }
}

TEST (Program, SecondInstanceIsIndependent)
{
    TemporaryFolder home;
    const auto portsBefore = jackPorts();
    TevalonProcess first (home.folder);
    ASSERT_TRUE (first.waitForWindow());
    TevalonProcess second (home.folder);
    ASSERT_TRUE (second.waitForWindow()) << "a second window opens";
    EXPECT_NE (first.windowId(), second.windowId());
    EXPECT_TRUE (pumpUntil ([&] { return newJackClients (portsBefore).size() == 8; }, 10000))
        << "four streams each: " << newJackClients (portsBefore).joinIntoString (" ");

    second.pressCtrlQ();
    ASSERT_TRUE (second.waitForExit());
    EXPECT_TRUE (first.isRunning()) << "quitting one instance leaves the other running";
    EXPECT_TRUE (tevalonWindows().contains (first.windowId()));

    first.pressCtrlQ();
    ASSERT_TRUE (first.waitForExit());
    expectQuitKeys (home.folder);
}

TEST (Program, FourStreamsEachCarryTheirOwnInputToTheirOwnOutput)
{
    JackTestDevice source (JackTestDevice::Role::source), meter (JackTestDevice::Role::meter);
    ASSERT_TRUE (source.isOpen() && meter.isOpen()) << "needs the JACK server of scripts/with-test-services.sh";

    TemporaryFolder home;
    std::unique_ptr<TevalonProcess> running;
    const auto streamClients = startWithGraphs (home, running, {{0, 0}}, 4);
    ASSERT_EQ (streamClients.size(), 4);
    // In a patchbay each client says which program and which stream it is.
    EXPECT_EQ (streamClients.joinIntoString (", ").toStdString(), "Tevalon 1, Tevalon 2, Tevalon 3, Tevalon 4");
    auto& program = *running;

    // Feed one stream at a time and listen to every stream's output: only the fed stream's
    // graph passes the source on, which also shows that each stream's device runs.
    for (int fed = 1; fed <= 4; ++fed)
    {
        const auto fedInput = streamClients[fed - 1] + ":in_1";
        ASSERT_TRUE (jackConnect (source.getClientName() + ":out_1", fedInput));
        for (int heard = 1; heard <= 4; ++heard)
        {
            const auto output = streamClients[heard - 1] + ":out_1";
            ASSERT_TRUE (jackConnect (output, meter.getClientName() + ":in_1"));
            if (heard == fed)
            {
                EXPECT_TRUE (pumpUntil ([&] { return meter.measureBlocks (2) && meter.loudest() > 0.49f; }, 10000))
                    << "stream " << fed << " passes its input to its output";
            }
            else
            {
                ASSERT_TRUE (meter.measureBlocks (20));
                EXPECT_EQ (meter.loudest(), 0.0f) << "stream " << heard << " hears stream " << fed << "'s input";
            }
            ASSERT_TRUE (jackDisconnect (output, meter.getClientName() + ":in_1"));
        }
        ASSERT_TRUE (jackDisconnect (source.getClientName() + ":out_1", fedInput));
    }

    program.pressCtrlQ();
    EXPECT_TRUE (program.waitForExit());
}
TEST (Program, RepatchingJackPortsKeepsTheProgramRunningAndTheGraphWhole)
{
    // What any JACK patchbay does to a running program: unplug both inputs of
    // a stream whose graph joins input 1 to output 1 and input 2 to output 2,
    // plug a source in again, re-patch an output. The program lives, audio
    // flows again, and the stored graph keeps every connection.
    JackTestDevice source (JackTestDevice::Role::source), meter (JackTestDevice::Role::meter);
    ASSERT_TRUE (source.isOpen() && meter.isOpen()) << "needs the JACK server of scripts/with-test-services.sh";

    TemporaryFolder home;
    std::unique_ptr<TevalonProcess> running;
    const auto streamClients = startWithGraphs (home, running, {{0, 0}, {1, 1}}, 1);
    ASSERT_EQ (streamClients.size(), 4);
    auto& program = *running;
    const auto stream = streamClients[0];
    // Only stream 1 has a graph that plays: the client it plays under is named after it, and
    // keeps that name when the device restarts on a re-patch below.
    EXPECT_EQ (stream.toStdString(), "Tevalon 1");

    auto livesThrough = [&] (const juce::String& what)
    {
        pumpMessages (500);
        EXPECT_TRUE (program.isRunning()) << what;
    };
    ASSERT_TRUE (jackDisconnect ("system:capture_2", stream + ":in_2"));
    livesThrough ("input 2 unplugged");
    ASSERT_TRUE (jackDisconnect ("system:capture_1", stream + ":in_1"));
    livesThrough ("both inputs unplugged");
    ASSERT_TRUE (program.isRunning());

    ASSERT_TRUE (jackConnect (source.getClientName() + ":out_1", stream + ":in_1"));
    ASSERT_TRUE (jackConnect (stream + ":out_1", meter.getClientName() + ":in_1"));
    EXPECT_TRUE (pumpUntil ([&] { return meter.measureBlocks (2) && meter.loudest() > 0.49f; }, 10000))
        << "input 1 reaches output 1 again";

    ASSERT_TRUE (jackDisconnect (stream + ":out_2", "system:playback_2"));
    livesThrough ("output 2 unplugged");
    ASSERT_TRUE (jackDisconnect (stream + ":out_1", "system:playback_1"));
    ASSERT_TRUE (jackConnect (stream + ":out_2", "system:playback_2"));
    livesThrough ("outputs re-patched");
    EXPECT_TRUE (pumpUntil ([&] { return meter.measureBlocks (2) && meter.loudest() > 0.49f; }, 10000))
        << "output 1 still carries input 1 after the re-patch";

    program.pressCtrlQ();
    ASSERT_TRUE (program.waitForExit());
    auto stored = readSettings (home.folder)->getXmlValue (streams::graphKey (1));
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (countConnections (*stored), 2);
}
} // namespace
} // namespace tevalon::test
