// The ways the real program ends besides its own commands: the termination signals a logout,
// a terminal or `kill` sends, and a kill that gives it no chance at all.
#include "ProgramTestSupport.h"

#include "app/AppSettings.h"
#include "app/AudioStreams.h"

#include <csignal>

namespace tevalon::test
{
namespace
{
/** The four graph keys and the window place, as the quit stores them. */
void expectQuitKeys (const juce::File& home)
{
    const auto settings = readSettings (home);
    for (int stream = 1; stream <= 4; ++stream)
    {
        auto graph = settings->getXmlValue (streams::graphKey (stream));
        ASSERT_NE (graph, nullptr) << stream;
        EXPECT_EQ (graph->getNumChildElements(), 2) << stream;
    }
    EXPECT_TRUE (settings->getValue ("mainWindowPos").isNotEmpty());
}

struct SignalCase
{
    int signalNumber;
    const char* name;
};

class QuitSignal : public ::testing::TestWithParam<SignalCase>
{
};

TEST_P (QuitSignal, QuitsAsCtrlQDoesWithTheEditJustMade)
{
    TemporaryFolder home;
    TevalonProcess program (home.folder);
    ASSERT_TRUE (program.waitForWindow());

    // The signal follows the edit at once, long before the edit would be stored on its own.
    program.dragFirstInputNodeDown();
    ASSERT_TRUE (program.sendSignal (GetParam().signalNumber));
    ASSERT_TRUE (program.waitForExit()) << GetParam().name << " ends the program";
    EXPECT_EQ (program.exitCode(), 0u) << "an orderly quit, not death by the signal";

    expectQuitKeys (home.folder);
    EXPECT_GT (storedInputNodeY (home.folder), 0.25) << "the node's new place is stored";
}

INSTANTIATE_TEST_SUITE_P (Program, QuitSignal,
                          ::testing::Values (SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGINT, "SIGINT"},
                                             SignalCase{SIGHUP, "SIGHUP"}),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (Program, AKillLosesNoEditOlderThanTwoSeconds)
{
    TemporaryFolder home;
    {
        TevalonProcess program (home.folder);
        ASSERT_TRUE (program.waitForWindow());
        program.dragFirstInputNodeDown();
        pumpMessages (2500);
        ASSERT_TRUE (program.sendSignal (SIGKILL));
        ASSERT_TRUE (program.waitForExit());
    }

    const double movedTo = storedInputNodeY (home.folder);
    EXPECT_GT (movedTo, 0.25) << "the file holds the edit";

    // The next start shows the graphs as they were; a quit then stores what it shows.
    TevalonProcess restarted (home.folder);
    ASSERT_TRUE (restarted.waitForWindow());
    restarted.pressCtrlQ();
    ASSERT_TRUE (restarted.waitForExit());
    expectQuitKeys (home.folder);
    EXPECT_EQ (storedInputNodeY (home.folder), movedTo);
}

TEST (Program, AKillDuringTheWriteLeavesTheOldFileWhole)
{
    TemporaryFolder home;
    const auto settingsFile = settingsFileIn (home.folder);
    // A large value makes every write of the file take a while.
    const juce::String padding = juce::String::repeatedString ("0123456789abcdef", 2 * 1024 * 1024);
    {
        juce::PropertiesFile settings (settingsFile, makeAppSettingsOptions());
        settings.setValue ("padding", padding);
        ASSERT_TRUE (settings.save());
    }
    const auto before = settingsFile.loadFileAsString();

    TevalonProcess program (home.folder);
    ASSERT_TRUE (program.waitForWindow());
    program.dragFirstInputNodeDown();

    // The file is written beside the old one under another name and then renamed over it:
    // kill the program while that other file is still being written.
    auto writingNow = [&]
    {
        for (auto& file : settingsFile.getParentDirectory().findChildFiles (juce::File::findFiles, false))
            if (file != settingsFile)
                return true;
        return false;
    };
    bool caughtWriting = false;
    for (int polls = 0; polls < 100000 && ! caughtWriting; ++polls)
        if (! (caughtWriting = writingNow()))
            juce::Thread::sleep (0);
    ASSERT_TRUE (caughtWriting) << "the program never wrote the file";
    ASSERT_TRUE (program.sendSignal (SIGKILL));
    ASSERT_TRUE (program.waitForExit());

    // Almost always the old file; should the rename have beaten the kill, the whole new one.
    const auto after = settingsFile.loadFileAsString();
    EXPECT_NE (juce::parseXML (after), nullptr) << "a broken settings file";
    EXPECT_EQ (readSettings (home.folder)->getValue ("padding"), padding);
    if (after != before)
    {
        EXPECT_GT (storedInputNodeY (home.folder), 0.25);
    }
}
} // namespace
} // namespace tevalon::test
