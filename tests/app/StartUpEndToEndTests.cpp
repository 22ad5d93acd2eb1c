// The start with a stored graph whose plug-ins take seconds to create (the slow fixture, as a
// sample-based instrument is): the window shows and paints first and its menus open while
// the plug-ins are created; each stream plays once its own graph is complete; a quit during
// the loading leaves the stored graph exactly as it was.
#include "ProgramTestSupport.h"

#include "../fixtures/FixtureBehaviour.h"
#include "app/AppSettings.h"
#include "app/AudioStreams.h"
#include "documents/PluginFormats.h"

#include <csignal>

namespace tevalon::test
{
namespace
{
constexpr NodeId inputNode = 1, outputNode = 2;
constexpr int numSlow = 4;

/** Stream 1's stored graph: input 1 through numSlow slow plug-ins in a row to output 1. */
std::unique_ptr<juce::XmlElement> slowChain()
{
    const auto slow = findPluginType (
        "VST3", juce::File (TEVALON_FAULTY_FIXTURE_DIR).getChildFile ("TevalonSlow.vst3").getFullPathName());
    if (! slow)
        return nullptr;

    auto graph = graphWithConnections ({});
    std::vector<NodeId> chain{inputNode};
    for (int i = 0; i < numSlow; ++i)
    {
        const auto uid = (NodeId) (3 + i);
        auto* filter = graph->createNewChildElement ("FILTER");
        filter->setAttribute ("uid", (int) uid);
        filter->setAttribute ("x", 0.2 + 0.2 * i);
        filter->setAttribute ("y", 0.5);
        filter->addChildElement (slow->createXml().release());
        chain.push_back (uid);
    }
    chain.push_back (outputNode);
    for (size_t i = 0; i + 1 < chain.size(); ++i)
    {
        const auto from = chain[i], to = chain[i + 1];
        auto* connection = graph->createNewChildElement ("CONNECTION");
        connection->setAttribute ("srcFilter", (int) from);
        connection->setAttribute ("srcChannel", 0);
        connection->setAttribute ("dstFilter", (int) to);
        connection->setAttribute ("dstChannel", 0);
    }
    return graph;
}

/** Whether the stream's first output carries the test source now. */
bool streamPlays (JackTestDevice& meter)
{
    return meter.measureBlocks (4) && meter.loudest() > 0.49f;
}

bool menuBarIsPainted (const juce::String& window)
{
    const auto file = juce::File::createTempFile (".png");
    runTool ({"import", "-window", window, file.getFullPathName()});
    const auto image = juce::ImageFileFormat::loadFrom (file);
    file.deleteFile();
    // The menu bar's light grey, where an unpainted window is black.
    return image.isValid() && image.getPixelAt (image.getWidth() - 5, 5).getBrightness() > 0.4f;
}
} // namespace

TEST (StartUp, TheWindowComesFirstAndEachStreamPlaysOnceItsOwnGraphIsComplete)
{
    JackTestDevice source (JackTestDevice::Role::source), meter1 (JackTestDevice::Role::meter),
        meter2 (JackTestDevice::Role::meter);
    ASSERT_TRUE (source.isOpen() && meter1.isOpen() && meter2.isOpen()) << "needs the test services' JACK server";
    const auto stored = slowChain();
    ASSERT_NE (stored, nullptr) << "the slow fixture";

    TemporaryFolder home;
    {
        juce::PropertiesFile settings (settingsFileIn (home.folder), makeAppSettingsOptions());
        settings.setValue (streams::graphKey (1), stored.get());
        settings.setValue (streams::graphKey (2), graphWithConnections ({{0, 0}}).get());
        ASSERT_TRUE (settings.save());
    }
    {
        const auto loadingTakes = juce::RelativeTime::milliseconds (numSlow * fixture::slowCreationMs);
        const auto started = juce::Time::getCurrentTime();
        TevalonProcess program (home.folder);
        ASSERT_TRUE (program.waitForWindow (false));
        EXPECT_TRUE (pumpUntil ([&] { return menuBarIsPainted (program.windowId()); }, 5000));

        // Each stream's input fed, each first output heard.
        ASSERT_TRUE (pumpUntil (
            [&]
            {
                return jackConnect (source.getClientName() + ":out_1", streams::jackClientName (1) + ":in_1") &&
                       jackConnect (source.getClientName() + ":out_1", streams::jackClientName (2) + ":in_1") &&
                       jackConnect (streams::jackClientName (1) + ":out_1", meter1.getClientName() + ":in_1") &&
                       jackConnect (streams::jackClientName (2) + ":out_1", meter2.getClientName() + ":in_1");
            },
            10000));

        // Stream 2 plays while stream 1's plug-ins are still being created, and the menus open.
        EXPECT_TRUE (pumpUntil ([&] { return streamPlays (meter2); }, 10000));
        EXPECT_FALSE (streamPlays (meter1)) << "stream 1 plays before its graph is complete";
        runTool ({"xdotool", "mousemove", "--window", program.windowId(), "20", "10", "click", "1"});
        EXPECT_TRUE (pumpUntil (
            [] {
                return runTool ({"xdotool", "search", "--onlyvisible", "--name", "^menu$"}).trim().isNotEmpty();
            },
            3000))
            << "the File menu opens while plug-ins are created";
        EXPECT_LT ((juce::Time::getCurrentTime() - started).inMilliseconds(), loadingTakes.inMilliseconds())
            << "all this happened within the time the plug-ins take to create";
        runTool ({"xdotool", "key", "Escape"});

        EXPECT_TRUE (pumpUntil ([&] { return streamPlays (meter1); }, 20000)) << "stream 1 plays once complete";

        ASSERT_TRUE (program.sendSignal (SIGTERM));
        ASSERT_TRUE (program.waitForExit());
    }

    // The next start, quit while stream 1 still loads: its stored graph stays as it was.
    const auto storedText = readSettings (home.folder)->getValue (streams::graphKey (1));

    TevalonProcess again (home.folder);
    ASSERT_TRUE (again.waitForWindow (false));
    ASSERT_TRUE (again.sendSignal (SIGTERM));
    ASSERT_TRUE (again.waitForExit());
    EXPECT_EQ (readSettings (home.folder)->getValue (streams::graphKey (1)), storedText)
        << "a quit during the loading stored a half-loaded graph";
}
} // namespace tevalon::test
