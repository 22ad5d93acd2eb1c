// tevalon-render over graphs whose plug-ins run in a process of their own: the built tool and the
// real child program render the same samples as the same graph in the tool's own process, find
// the child beside the tool or in an install's folder, and fail on a child that crashes.
#include "PluginTestSupport.h"
#include "isolation/IsolatedPluginInstance.h"
#include "support/ChildProcesses.h"
#include "tools/RenderToolSupport.h"

#include <filesystem>

namespace tevalon::test
{
namespace
{
using Node = PlayingGraph::NodeId;

constexpr int delayNode = 3;
constexpr float wetGain = 0.5f; // the delay's gain, of its range 0 to 2: an exact float product

juce::PluginDescription fixtureType (const char* bundle)
{
    return describePlugin ("VST3", fixtureBundle (bundle).getFullPathName());
}

void setGain (PlayingGraph& graph, Node node, float gain)
{
    auto* parameter = parameterNamed (graph.processorOf (node), "Gain");
    ASSERT_NE (parameter, nullptr);
    ASSERT_TRUE (graph.setFromControl (ControlTarget::parameterOf (node, parameter->getParameterIndex()), gain / 2.0f));
}

/** Input -> TevalonDelay at half gain -> output, and input -> output beside it: the dry path is
    delayed by the plug-in's latency, so the plug-in's reported latency shapes the result too. */
juce::File delayGraph (const TemporaryFolder& folder)
{
    PlayingGraph graph;
    const auto delay = graph.add (fixtureType ("TevalonDelay"));
    EXPECT_EQ (delay, (Node) delayNode) << graph.failures.joinIntoString ("; ");
    graph.connectAudio (PlayingGraph::inputNode, delay, 2);
    graph.connectAudio (delay, PlayingGraph::outputNode, 2);
    graph.connectAudio (PlayingGraph::inputNode, PlayingGraph::outputNode, 2);
    setGain (graph, delay, wetGain);
    const auto file = folder.file ("in-process.filtergraph");
    EXPECT_TRUE (graph.saveDocument (file).wasOk());
    return file;
}

/** The same graph text with every plug-in node (not the built-in ones) in a process of its own. */
juce::File isolatedCopy (const juce::File& graphFile)
{
    auto xml = juce::parseXML (graphFile);
    EXPECT_NE (xml, nullptr);
    int isolated = 0;
    for (auto* filter : xml->getChildWithTagNameIterator ("FILTER"))
        if (auto* plugin = filter->getChildByName ("PLUGIN");
            plugin != nullptr && plugin->getStringAttribute ("format") != "Internal")
        {
            filter->setAttribute ("isolated", "1");
            ++isolated;
        }
    EXPECT_GT (isolated, 0);
    const auto copy = graphFile.getSiblingFile ("isolated.filtergraph");
    EXPECT_TRUE (xml->writeTo (copy));
    return copy;
}

/** What delayGraph renders: nothing for the delay's length, then the input at 1 + wetGain. */
juce::AudioBuffer<float> expectedDelayOutput (const juce::AudioBuffer<float>& input)
{
    juce::AudioBuffer<float> expected (input.getNumChannels(), input.getNumSamples());
    expected.clear();
    for (int c = 0; c < input.getNumChannels(); ++c)
        for (int i = fixture::delaySamples; i < input.getNumSamples(); ++i)
        {
            const float x = input.getSample (c, i - fixture::delaySamples);
            expected.setSample (c, i, x + x * wetGain);
        }
    return expected;
}

/** Copies a built program, with its permissions, into a folder of a layout made here. */
void copyProgram (const juce::File& program, const juce::File& destination)
{
    ASSERT_TRUE (destination.getParentDirectory().createDirectory());
    std::error_code error;
    ASSERT_TRUE (std::filesystem::copy_file (program.getFullPathName().toStdString(),
                                             destination.getFullPathName().toStdString(), error))
        << error.message();
}

juce::File builtPluginHost()
{
    return renderExecutable().getSiblingFile (pluginHostExecutableName);
}

} // namespace

//==============================================================================
struct RenderCase
{
    double sampleRate;
    juce::StringArray options;
    const char* why;
};

class RenderIsolated : public ::testing::TestWithParam<RenderCase>
{
};

TEST_P (RenderIsolated, TheDelayInItsOwnProcessRendersTheSameSamplesAsInTheToolsProcess)
{
    const auto& param = GetParam();
    SCOPED_TRACE (param.why);
    TemporaryFolder folder;
    const auto inProcess = delayGraph (folder);
    const auto isolated = isolatedCopy (inProcess);
    const auto input = testSignal (2, 12000);
    writeWav (folder.file ("in.wav"), input, param.sampleRate);

    auto render = [&] (const juce::File& graph, const juce::String& outputName)
    {
        juce::StringArray arguments{graph.getFullPathName(), folder.file ("in.wav").getFullPathName(),
                                    folder.file (outputName).getFullPathName()};
        arguments.addArray (param.options);
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.isEmpty()) << run.output;
        return readWav (folder.file (outputName)).samples;
    };
    const auto fromThisProcess = render (inProcess, "in-process.wav");
    const auto fromItsOwn = render (isolated, "isolated.wav");

    EXPECT_TRUE (isSameAudio (fromThisProcess, expectedDelayOutput (input)));
    EXPECT_TRUE (isSameAudio (fromItsOwn, fromThisProcess));
}

INSTANTIATE_TEST_SUITE_P (
    Blocks, RenderIsolated,
    ::testing::Values (
        RenderCase{48000.0, {"--block", "512"}, "the default block"},
        RenderCase{44100.0, {"--double", "--block", "1000"}, "double precision, a block that is no power of two"},
        RenderCase{48000.0, {"--block=5000"}, "a block the child gets in two pieces"},
        // A period of about 5 us, shorter than a round trip to the child: only the offline wait,
        // which the graph gives its nodes before they are prepared, lets every block be answered.
        RenderCase{192000.0, {"--block", "1"}, "a period shorter than the child's answer"}));

//==============================================================================
TEST (RenderIsolatedLayout, TheToolFindsThePluginHostInAnInstallAndWithoutItTheNodeIsALoadWarning)
{
    TemporaryFolder folder;
    const auto isolated = isolatedCopy (delayGraph (folder));
    const auto input = testSignal (2, 3000);
    writeWav (folder.file ("in.wav"), input, 48000.0);
    const auto prefix = folder.file ("prefix");
    const auto tool = prefix.getChildFile ("bin/tevalon-render");
    const auto host = prefix.getChildFile ("lib/tevalon").getChildFile (pluginHostExecutableName);
    copyProgram (renderExecutable(), tool);

    auto render = [&]
    {
        return runToolCommand ({tool.getFullPathName(), isolated.getFullPathName(),
                                folder.file ("in.wav").getFullPathName(), folder.file ("out.wav").getFullPathName()});
    };

    {
        SCOPED_TRACE ("no plug-in host anywhere: the node is not created, as a plug-in that cannot be");
        const auto run = render();
        EXPECT_EQ (run.exitCode, 0) << run.output;
        const auto lines = juce::StringArray::fromLines (run.output.trimEnd());
        ASSERT_FALSE (lines.isEmpty());
        const auto type = fixtureType ("TevalonDelay");
        EXPECT_EQ (lines[0], "tevalon-render: warning: FILTER uid \"" + juce::String (delayNode) + "\" (\"" +
                                 type.name +
                                 "\", format \"VST3\") was not created: the plug-in host program is missing (" +
                                 tool.getSiblingFile (pluginHostExecutableName).getFullPathName() + ")");
        for (int i = 1; i < lines.size(); ++i)
            EXPECT_TRUE (lines[i].startsWith ("tevalon-render: warning: CONNECTION ")) << lines[i];
        // The dry path alone, no longer delayed.
        EXPECT_TRUE (isSameAudio (readWav (folder.file ("out.wav")).samples, input));
    }
    {
        SCOPED_TRACE ("the plug-in host in the install's own folder");
        copyProgram (builtPluginHost(), host);
        const auto run = render();
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.isEmpty()) << run.output;
        EXPECT_TRUE (isSameAudio (readWav (folder.file ("out.wav")).samples, expectedDelayOutput (input)));
        EXPECT_EQ (processesRunning (host.getFullPathName().toStdString()), 0) << "a child outlived the tool";
    }
}

//==============================================================================
struct LateFault
{
    const char* bundle;
    const char* what; // as the error line says it
};

struct RenderIsolatedFault : ::testing::TestWithParam<LateFault>
{
};

TEST_P (RenderIsolatedFault, MidRenderIsOneLineNamingTheNodeExitOneAndNoOutput)
{
    // An isolated delay, then the late crasher (or hanger) in its own process too: the line
    // names the one that failed, in the block it failed in.
    constexpr int blockSize = 256;
    TemporaryFolder folder;
    Node crasher = 0;
    {
        PlayingGraph graph;
        graph.setIsolateNewPlugins (true);
        const auto delay = graph.add (fixtureType ("TevalonDelay"));
        crasher = graph.add (fixtureType (GetParam().bundle));
        ASSERT_TRUE (graph.isIsolated (delay) && graph.isIsolated (crasher)) << graph.failures.joinIntoString ("; ");
        graph.connectAudio (PlayingGraph::inputNode, delay, 2);
        graph.connectAudio (delay, crasher, 2);
        graph.connectAudio (crasher, PlayingGraph::outputNode, 2);
        ASSERT_TRUE (graph.saveDocument (folder.file ("crash.filtergraph")).wasOk());
    }
    // Two seconds: 375 blocks, of which the crasher plays crashAfterBlocks.
    const auto frames = 2 * 48000;
    static_assert (2 * 48000 / blockSize > fixture::crashAfterBlocks);
    writeWav (folder.file ("in.wav"), testSignal (2, frames), 48000.0);

    const auto type = fixtureType (GetParam().bundle);
    const auto expectedLine = "tevalon-render: FILTER uid \"" + juce::String (crasher) + "\" (\"" + type.name +
                              "\", format \"VST3\") " + GetParam().what +
                              " in its own process, in the block at frame " +
                              juce::String (fixture::crashAfterBlocks * blockSize) + "; no output file written\n";
    const juce::StringArray arguments{folder.file ("crash.filtergraph").getFullPathName(),
                                      folder.file ("in.wav").getFullPathName(),
                                      folder.file ("out.wav").getFullPathName(), "--block", juce::String (blockSize)};
    {
        SCOPED_TRACE ("no output file before");
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.output, expectedLine);
        EXPECT_FALSE (folder.file ("out.wav").exists());
        // No temporary left beside it either, hidden or not.
        EXPECT_EQ (folder.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
    }
    {
        SCOPED_TRACE ("an output file from before stays as it was");
        folder.file ("out.wav").replaceWithText ("previous result");
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.output, expectedLine);
        EXPECT_EQ (folder.file ("out.wav").loadFileAsString(), "previous result");
        EXPECT_EQ (folder.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 3);
    }
}

// A hang is given up on after the ten seconds a block may take offline.
INSTANTIATE_TEST_SUITE_P (LateFaults, RenderIsolatedFault,
                          ::testing::Values (LateFault{"TevalonCrashLater", "crashed"},
                                             LateFault{"TevalonHangLater", "stopped responding"}),
                          [] (const auto& testCase) { return juce::String (testCase.param.bundle).toStdString(); });
} // namespace tevalon::test
