// The VST2 fixture, built for the tests' architecture, hosted by a build of the same
// architecture: in the 32-bit build this is a 32-bit plug-in in a 32-bit host.
#include "PluginTestSupport.h"
#include "isolation/IsolatedPluginInstance.h"

namespace tevalon::test
{
namespace
{
constexpr int pointerBits = (int) sizeof (void*) * 8;

/** 32 or 64 from the ELF header's class byte; 0 when the file is no ELF file. */
int elfBits (const juce::File& file)
{
    juce::FileInputStream in (file);
    char header[5] = {};
    if (! in.openedOk() || in.read (header, 5) != 5 ||
        juce::String (header, 4) != "\x7f"
                                    "ELF")
        return 0;
    return header[4] == 1 ? 32 : header[4] == 2 ? 64 : 0;
}

juce::String expectedVendor()
{
    return "Tevalon tests (" + juce::String (pointerBits) + "-bit)";
}
} // namespace

TEST (Vst2Fixture, IsBuiltForTheHostsPointerSize)
{
    EXPECT_EQ (elfBits (vst2Fixture()), pointerBits);
}

TEST (Vst2Fixture, ScannedInThisProcessAndByTheScannerAlike)
{
    juce::OwnedArray<juce::PluginDescription> inProcess;
    formatNamed ("VST").findAllTypesForFile (inProcess, vst2Fixture().getFullPathName());
    const auto outOfProcess = scanOutOfProcess ("VST", vst2Fixture().getFullPathName());

    ASSERT_EQ (inProcess.size(), 1);
    ASSERT_EQ (outOfProcess.size(), 1);
    for (const auto* description : {inProcess.getFirst(), outOfProcess.getFirst()})
    {
        EXPECT_EQ (description->name, "TevalonGain"); // the host names VST2 plug-ins after their file
        EXPECT_EQ (description->descriptiveName, "Tevalon Gain");
        EXPECT_EQ (description->manufacturerName, expectedVendor());
        EXPECT_EQ (description->numInputChannels, 2);
        EXPECT_EQ (description->numOutputChannels, 2);
    }
    EXPECT_TRUE (inProcess.getFirst()->isDuplicateOf (*outOfProcess.getFirst()));
}

TEST (Vst2Fixture, PlaysInAGraphAndFollowsItsParameter)
{
    PlayingGraph graph (2, 256);
    const auto gain = graph.add (describePlugin ("VST", vst2Fixture().getFullPathName()));
    ASSERT_NE (gain, 0u) << graph.failures.joinIntoString ("; ");
    graph.connectAudio (PlayingGraph::inputNode, gain, 2);
    graph.connectAudio (gain, PlayingGraph::outputNode, 2);

    const auto input = toneSignal (2, 1024);
    EXPECT_LT (differenceFromDelayed (graph.render (input), input, 0, 0.5f), 1.0e-6f);

    auto* parameter = parameterNamed (graph.processorOf (gain), "Gain");
    ASSERT_NE (parameter, nullptr);
    parameter->setValueNotifyingHost (0.25f);
    EXPECT_LT (differenceFromDelayed (graph.render (input), input, 0, 0.25f), 1.0e-6f);
}

/** The installed layout (tests/install/run-installed.sh sets TEVALON_INSTALLED_PREFIX): the
    program's own lookup finds the installed scanner from the installed program, and that
    scanner lists the fixture. */
TEST (InstalledScanner, TheProgramsLookupFindsItAndItScans)
{
    const auto prefix = juce::SystemStats::getEnvironmentVariable ("TEVALON_INSTALLED_PREFIX", {});
    if (prefix.isEmpty())
        GTEST_SKIP() << "runs from the install test only";

    const juce::File installed (prefix);
    const auto scanner = findScannerExecutable (installed.getChildFile ("bin/Tevalon"));
    EXPECT_EQ (scanner, installed.getChildFile ("lib/tevalon/tevalon-plugin-scanner"));

    juce::OwnedArray<juce::PluginDescription> found;
    juce::KnownPluginList list;
    const OutOfProcessPluginScanner outOfProcess (list, std::make_shared<PluginScanRecord>(), scanner);
    ASSERT_EQ (outOfProcess.scanInChildProcess ("VST", vst2Fixture().getFullPathName(), found),
               OutOfProcessPluginScanner::Outcome::scanned);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found.getFirst()->manufacturerName, expectedVendor());
}

/** The same install: the program's lookup finds the installed plug-in host, and a plug-in
    plays in it. */
TEST (InstalledScanner, ThePluginHostIsFoundBesideTheScannerAndPlays)
{
    const auto prefix = juce::SystemStats::getEnvironmentVariable ("TEVALON_INSTALLED_PREFIX", {});
    if (prefix.isEmpty())
        GTEST_SKIP() << "runs from the install test only";

    const juce::File installed (prefix);
    const auto host = findHelperProgram (installed.getChildFile ("bin/Tevalon"), pluginHostExecutableName);
    EXPECT_EQ (host, installed.getChildFile ("lib/tevalon/tevalon-plugin-host"));

    juce::String error;
    auto gain = IsolatedPluginInstance::create (describePlugin ("VST", vst2Fixture().getFullPathName()), 48000.0, 256,
                                                error, host);
    ASSERT_NE (gain, nullptr) << error;
    gain->prepareToPlay (48000.0, 256);
    const auto input = toneSignal (2, 256);
    auto output = input;
    juce::MidiBuffer midi;
    gain->processBlock (output, midi);
    EXPECT_EQ (gain->getOutcome(), ChildOutcome::running);
    EXPECT_LT (differenceFromDelayed (output, input, 0, 0.5f), 1.0e-6f);
}
} // namespace tevalon::test
