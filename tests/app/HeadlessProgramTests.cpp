// The real program's command line and its headless start: the answers it gives with neither an
// X display nor an audio server, the refusal of a windowed start without a display, and the
// four streams played, stored and guarded without any window or X display.
#include "ProgramRun.h"
#include "ProgramTestSupport.h"

#include "TevalonVersion.h"
#include "app/AppSettings.h"
#include "app/AudioStreams.h"
#include "app/CommandLine.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tevalon::test
{
namespace
{
// The first flag is for the X display, the second for the audio server.
ProgramRun::Environment noDisplayNoAudio()
{
    return {false, false};
}

//==============================================================================
struct AnswerCase
{
    // May contain spaces, which are removed when the test gets its name.
    const char* name;
    juce::StringArray arguments;
    int exitCode;
    /** What standard output holds (empty: nothing), and what the one line on standard error
        holds (empty: nothing). */
    juce::StringArray outputHolds, errorHolds;
};

class CommandLineAnswer : public ::testing::TestWithParam<AnswerCase>
{
};

// Runs the program in an empty home folder and checks its exit code, both of its output streams
// and that it left no settings file.
TEST_P (CommandLineAnswer, ComesWithoutDisplayOrAudioServer)
{
    const auto& answer = GetParam();
    TemporaryFolder home;
    ProgramRun program (home.folder, answer.arguments, noDisplayNoAudio());
    ASSERT_TRUE (program.waitForExit());
    EXPECT_EQ (program.exitCode(), answer.exitCode) << "an exit, not a crash: " << program.errors();

    const auto output = program.output();
    // Checks both directions: a case that expects no output fails on any, and one that expects
    // text fails on silence.
    EXPECT_EQ (output.isEmpty(), answer.outputHolds.isEmpty()) << output;
    for (auto& text : answer.outputHolds)
        EXPECT_TRUE (output.contains (text)) << text << " in " << output;

    const auto errors = program.errors();
    if (answer.errorHolds.isEmpty())
        EXPECT_EQ (errors, "");
    else
        EXPECT_EQ (juce::StringArray::fromLines (errors.trimEnd()).size(), 1) << "one line: " << errors;
    for (auto& text : answer.errorHolds)
        EXPECT_TRUE (errors.contains (text)) << text << " in " << errors;
    EXPECT_FALSE (settingsFileIn (home.folder).exists()) << "the program never started";
}

// Takes the names from the program's own option table, so an option added there but left out of
// the help text fails the "help" case.
juce::StringArray everyOption()
{
    juce::StringArray names{"Usage: Tevalon"};
    for (const auto& option : commandline::options)
        names.add (option.name);
    return names;
}

// Exit code 0 is for an answer, 2 for arguments that are refused and 1 for a start that fails. The
// ports 0 and 65536 lie just outside the range 1 to 65535 on either side. The refused values are
// expected in quotes, so the message must repeat what was typed. "helpBesideHeadless" shows that
// the help is given even when a headless start is asked for as well.
const AnswerCase answerCases[] = {
    {"help", {"--help"}, 0, everyOption(), {}},
    {"helpBesideHeadless", {"--headless", "--help"}, 0, {"Usage: Tevalon"}, {}},
    {"version", {"--version"}, 0, {juce::String ("Tevalon ") + projectVersion}, {}},
    {"unknownOption", {"--frobnicate"}, 2, {}, {"--frobnicate"}},
    {"stray argument", {"graph.filtergraph"}, 2, {}, {"graph.filtergraph"}},
    {"portZero", {"--headless", "--osc-port", "0"}, 2, {}, {"--osc-port", "'0'"}},
    {"portTooHigh", {"--headless", "--osc-port=65536"}, 2, {}, {"--osc-port", "'65536'"}},
    {"portNotANumber", {"--osc-port", "90x"}, 2, {}, {"'90x'"}},
    {"portMissing", {"--osc-port"}, 2, {}, {"--osc-port"}},
    {"valueForAFlag", {"--headless=yes"}, 2, {}, {"--headless"}},
    {"windowWithoutDisplay", {}, 1, {}, {"DISPLAY", "--headless"}},
    {"windowWithPortWithoutDisplay", {"--osc-port", "9000"}, 1, {}, {"--headless"}},
};

// GoogleTest allows no spaces in the name of a parameterised test, so "stray argument" becomes
// "strayargument".
INSTANTIATE_TEST_SUITE_P (Program, CommandLineAnswer, ::testing::ValuesIn (answerCases),
                          [] (const auto& testCase)
                          { return juce::String (testCase.param.name).removeCharacters (" ").toStdString(); });

TEST (Program, AWindowedStartOnADisplayThatDoesNotAnswerSaysSo)
{
    TemporaryFolder home;
    // A display number nothing listens on.
    const auto saved = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    ::setenv ("DISPLAY", ":1999", 1);
    // The changed DISPLAY has to be in place while this constructor runs, as the test's own value
    // is put back straight after it.
    ProgramRun program (home.folder, {}, {true, true});
    ::setenv ("DISPLAY", saved.toRawUTF8(), 1);
    ASSERT_TRUE (program.waitForExit());
    EXPECT_EQ (program.exitCode(), 1);
    // The display's name in the message tells this failure from the one where no display is set,
    // which has the same exit code.
    EXPECT_TRUE (program.errors().contains ("':1999'")) << program.errors();
    EXPECT_TRUE (program.errors().contains ("--headless")) << program.errors();
}

//==============================================================================
/** A headless program on the test services' JACK server, with no X display at all, whose four
    lines have come. */
struct HeadlessProgram
{
    explicit HeadlessProgram (const juce::File& home)
        : portsBefore (jackPorts()), program (home, juce::StringArray{"--headless"}, {false, true})
    {
    }

    // Ends at the fourth line of output or when the program exits, so an early failure does not
    // use up the 30 seconds. A program that wrote its lines and then ended still counts as failed.
    bool waitForStreams()
    {
        return pumpUntil ([this] { return program.outputLines().size() >= 4 || ! program.isRunning(); }, 30000) &&
               program.isRunning();
    }

    // Has to stay declared before `program`: members are initialised in this order, and the ports
    // must be listed before the program adds its own.
    juce::StringArray portsBefore;
    ProgramRun program;
};

// Stores the same graph for streams 1 to `streams` and leaves the rest without one. Each pair is
// an input channel and the output channel it goes to. It must run before the program starts on
// this home folder. A failed save ends only this helper, not the test that called it.
void storeGraphs (const juce::File& home, const std::vector<std::pair<int, int>>& connections, int streams)
{
    auto settings = readSettings (home);
    for (int stream = 1; stream <= streams; ++stream)
        settings->setValue (streams::graphKey (stream), graphWithConnections (connections).get());
    ASSERT_TRUE (settings->save());
}

TEST (Headless, PlaysTheStoredGraphsWithoutADisplayAndTellsWhatEachStreamPlays)
{
    JackTestDevice source (JackTestDevice::Role::source), meter (JackTestDevice::Role::meter);
    ASSERT_TRUE (source.isOpen() && meter.isOpen()) << "needs the JACK server of scripts/with-test-services.sh";
    TemporaryFolder home;
    // Each stored graph passes its first input to its first output.
    storeGraphs (home.folder, {{0, 0}}, 4);

    HeadlessProgram headless (home.folder);
    ASSERT_TRUE (headless.waitForStreams()) << headless.program.output() << headless.program.errors();
    const auto lines = headless.program.outputLines();
    // The program is to write one line for each stream and nothing else on standard output.
    ASSERT_EQ (lines.size(), 4) << lines.joinIntoString ("\n");
    for (int stream = 1; stream <= 4; ++stream)
    {
        // Looked up by its prefix, so the streams may come up in any order.
        juce::String found;
        for (auto& line : lines)
            if (line.startsWith ("stream " + juce::String (stream) + ": "))
                found = line;
        ASSERT_TRUE (found.isNotEmpty()) << "a line for stream " << stream << ": " << lines.joinIntoString ("\n");
        EXPECT_TRUE (found.contains ("JACK")) << found;
        EXPECT_TRUE (found.contains ("48000 Hz")) << found;
        EXPECT_TRUE (found.contains ("256 samples a block")) << found;
        EXPECT_TRUE (found.contains ("2 nodes")) << found;
    }

    // The source's signal goes through every stream's graph to the meter.
    const auto clients = newJackClients (headless.portsBefore);
    ASSERT_EQ (clients.size(), 4) << clients.joinIntoString (" ");
    for (const auto& client : clients)
    {
        ASSERT_TRUE (jackConnect (source.getClientName() + ":out_1", client + ":in_1"));
        ASSERT_TRUE (jackConnect (client + ":out_1", meter.getClientName() + ":in_1"));
        // Measures again until a signal comes, since a new connection may not be heard at once.
        // Four blocks of 256 samples at 48000 Hz last about 21 ms, so there is time for many
        // tries.
        EXPECT_TRUE (pumpUntil (
            [&]
            {
                meter.measureBlocks (4);
                return meter.loudest() > 0.0f;
            },
            10000))
            << client << " plays its graph";
        // Without this the next client could pass on the signal of this one.
        ASSERT_TRUE (jackDisconnect (client + ":out_1", meter.getClientName() + ":in_1"));
    }
    EXPECT_TRUE (headless.program.errors().isEmpty()) << headless.program.errors();
}

TEST (Headless, SignalsStoreTheGraphsAsTheWindowedProgramDoes)
{
    // Each signal gets a new home folder and a new program, so what one quit stored cannot help
    // the next.
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
    {
        TemporaryFolder home;
        // Streams 1 to 3 have stored graphs of their own; stream 4 none, so its graph reaches
        // the file only if the quit stores it.
        storeGraphs (home.folder, {{0, 1}, {1, 0}}, 3);
        HeadlessProgram headless (home.folder);
        ASSERT_TRUE (headless.waitForStreams()) << headless.program.errors();
        // Makes sure that stream 4 is still unstored after the start, so a graph found there later
        // was written by the quit.
        ASSERT_EQ (readSettings (home.folder)->getValue (streams::graphKey (4)), "");

        ASSERT_TRUE (headless.program.signal (signalNumber));
        // The file is read only after the exit, when the program can no longer be writing to it.
        ASSERT_TRUE (headless.program.waitForExit());
        EXPECT_EQ (headless.program.exitCode(), 0) << "an orderly quit on signal " << signalNumber;

        const auto settings = readSettings (home.folder);
        for (int stream = 1; stream <= 4; ++stream)
        {
            const auto graph = settings->getXmlValue (streams::graphKey (stream));
            ASSERT_NE (graph, nullptr) << "signal " << signalNumber << ", stream " << stream;
            // Streams 1 to 3 must keep their two crossed connections; stream 4 must be stored too,
            // but as a graph without any.
            EXPECT_EQ (countConnections (*graph), stream <= 3 ? 2 : 0) << "stream " << stream;
        }
    }
}

struct SecondProgramCase
{
    const char* name;
    // Whether each of the two programs runs headless; the one that does not opens a window.
    bool firstHeadless, secondHeadless;
};

class SecondProgram : public ::testing::TestWithParam<SecondProgramCase>
{
};

// Starts one program, waits until it is up, then starts another on the same home folder. The
// second must end with an error while the first runs on.
TEST_P (SecondProgram, OnTheSameSettingsAsAHeadlessOneIsRefused)
{
    const auto& testCase = GetParam();
    TemporaryFolder home;
    // Only one of the two is filled, depending on the case; the checks at the end go by which one
    // is not null.
    std::unique_ptr<HeadlessProgram> headless;
    std::unique_ptr<TevalonProcess> window;
    if (testCase.firstHeadless)
    {
        headless = std::make_unique<HeadlessProgram> (home.folder);
        ASSERT_TRUE (headless->waitForStreams()) << headless->program.errors();
    }
    else
    {
        window = std::make_unique<TevalonProcess> (home.folder);
        ASSERT_TRUE (window->waitForWindow());
    }

    const juce::StringArray arguments = testCase.secondHeadless ? juce::StringArray{"--headless"} : juce::StringArray{};
    // A windowed second program gets a display, so that it cannot fail for the lack of one.
    ProgramRun second (home.folder, arguments, {! testCase.secondHeadless, true});
    ASSERT_TRUE (second.waitForExit());
    EXPECT_EQ (second.exitCode(), 1);
    const auto errors = second.errors().trimEnd();
    EXPECT_EQ (juce::StringArray::fromLines (errors).size(), 1) << errors;
    // A start without a display also exits with 1, so it is the settings file's path that shows
    // why this one was refused.
    EXPECT_TRUE (errors.contains (settingsFileIn (home.folder).getFullPathName())) << errors;
    EXPECT_TRUE (second.output().isEmpty()) << "the second one plays nothing";

    if (headless != nullptr)
    {
        // The refusal must not disturb the program that was there first.
        EXPECT_TRUE (headless->program.isRunning());
    }
    if (window != nullptr)
    {
        EXPECT_TRUE (window->isRunning());
    }
}

// Two windowed programs are not among the cases: at least one of the pair is headless in each.
INSTANTIATE_TEST_SUITE_P (Headless, SecondProgram,
                          ::testing::Values (SecondProgramCase{"headlessBesideHeadless", true, true},
                                             SecondProgramCase{"windowBesideHeadless", true, false},
                                             SecondProgramCase{"headlessBesideWindow", false, true}),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (Headless, TheSettingsAreFreeAgainOnceItEnds)
{
    TemporaryFolder home;
    {
        // The inner block ends the first program's object before the second starts on the same
        // home folder.
        HeadlessProgram first (home.folder);
        ASSERT_TRUE (first.waitForStreams()) << first.program.errors();
        // SIGKILL cannot be caught, so no code of the program's own can release the settings;
        // whatever guards them must end with the process.
        ASSERT_TRUE (first.program.signal (SIGKILL));
        ASSERT_TRUE (first.program.waitForExit());
    }
    HeadlessProgram second (home.folder);
    // Four lines from a program that is still running show that it was not refused.
    EXPECT_TRUE (second.waitForStreams()) << "a killed program leaves no lock behind: " << second.program.errors();
}
} // namespace
} // namespace tevalon::test
