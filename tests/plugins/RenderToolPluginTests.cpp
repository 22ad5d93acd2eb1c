// tevalon-render over a saved graph that holds Debian's plug-ins: the built binary renders
// what the same graph renders inside a stream.
#include "PluginTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace tevalon::test
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) samples.getNumChannels(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return {};
    }
    juce::AudioBuffer<float> samples ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&samples, 0, samples.getNumSamples(), 0, true, true);
    return samples;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();
    return differenceFromDelayed (a, b, 0);
}

/** The frames from `start` on. */
juce::AudioBuffer<float> tail (const juce::AudioBuffer<float>& buffer, int start)
{
    juce::AudioBuffer<float> part (buffer.getNumChannels(), buffer.getNumSamples() - start);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        part.copyFrom (c, 0, buffer, c, start, part.getNumSamples());
    return part;
}

int runRenderTool (const juce::StringArray& arguments, juce::String& output)
{
    juce::StringArray command (renderExecutable().getFullPathName());
    command.addArray (arguments);
    juce::ChildProcess tool;
    if (! tool.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return -1;
    output = tool.readAllProcessOutput();
    return tool.waitForProcessToFinish (60000) ? (int) tool.getExitCode() : -1;
}
} // namespace

TEST (RenderToolWithRealPlugins, RendersAGraphWithAVst2AndAnLv2PluginAsAStreamDoes)
{
    TemporaryFolder folder;
    const auto graphFile = folder.file ("plugins.filtergraph");
    // LSP's compressor, then x42's balance with its balance turned: both shape the result,
    // and the tool has the balance setting only from the saved state.
    PlayingGraph graph (2, blockSize, sampleRate);
    const auto compressor = graph.add (describePlugin ("VST", "/usr/lib/vst/lsp-plugins/compressor-stereo.so"));
    const auto balance = graph.add (describePlugin ("LV2", "http://gareus.org/oss/lv2/balance"));
    ASSERT_NE (compressor, 0u) << graph.failures.joinIntoString ("; ");
    ASSERT_NE (balance, 0u) << graph.failures.joinIntoString ("; ");
    graph.connectAudio (PlayingGraph::inputNode, compressor, 2);
    graph.connectAudio (compressor, balance, 2);
    graph.connectAudio (balance, PlayingGraph::outputNode, 2);
    auto* turned = parameterNamed (graph.processorOf (balance), "Balance L/R");
    ASSERT_NE (turned, nullptr);
    turned->setValueNotifyingHost (0.2f);
    // The framework's LV2 host hands a new value to the plug-in, and so into its saved state,
    // only with the next block; a stream plays before it is saved.
    graph.render (silence (2, blockSize));
    ASSERT_TRUE (graph.saveDocument (graphFile).wasOk());

    const auto input = toneSignal (2, 24000, sampleRate);
    writeWav (folder.file ("in.wav"), input);
    juce::String toolOutput;
    const int exitCode =
        runRenderTool ({graphFile.getFullPathName(), folder.file ("in.wav").getFullPathName(),
                        folder.file ("out.wav").getFullPathName(), "--block", juce::String (blockSize)},
                       toolOutput);
    ASSERT_EQ (exitCode, 0) << toolOutput;
    const auto rendered = readWav (folder.file ("out.wav"));

    PlayingGraph stream (2, blockSize, sampleRate);
    ASSERT_TRUE (stream.loadDocument (graphFile).wasOk());
    ASSERT_EQ (stream.engine().getNumNodes(), 4) << stream.failures.joinIntoString ("; ");
    EXPECT_LT (maxDifference (rendered, stream.render (input)), 1.0e-6f);

    // The balance glides to a new setting, so the freshly loaded graphs match the one that was
    // saved only once it has arrived there.
    const auto original = graph.render (input);
    const int half = input.getNumSamples() / 2;
    EXPECT_GT (maxDifference (rendered, input), 0.05f) << "the plug-ins left the sound as it was";
    EXPECT_LT (differenceFromDelayed (tail (rendered, half), tail (original, half), 0), 1.0e-5f);
}
} // namespace tevalon::test

namespace tevalon::test
{
TEST (RenderToolWithRealPlugins, RealignsAPlugInThatReportsItsLatencyLate)
{
    // x42's delay line reports its delay as latency only once it has run. The tool
    // renders without a message loop; the paths beside it must line up all the same.
    TemporaryFolder folder;
    const auto graphFile = folder.file ("late.filtergraph");
    constexpr int delay = 300;
    {
        PlayingGraph graph (1, blockSize, sampleRate);
        const auto line = graph.add (describePlugin ("LV2", "http://gareus.org/oss/lv2/nodelay"));
        ASSERT_NE (line, 0u) << graph.failures.joinIntoString ("; ");
        graph.connectAudio (PlayingGraph::inputNode, line, 1);
        graph.connectAudio (line, PlayingGraph::outputNode, 1);
        graph.connectAudio (PlayingGraph::inputNode, PlayingGraph::outputNode, 1);
        auto* time = parameterNamed (graph.processorOf (line), "Delay Time");
        ASSERT_NE (time, nullptr);
        time->setValueNotifyingHost ((float) delay / 192000.0f);
        graph.render (silence (1, blockSize)); // hands the value to the plug-in, see above
        ASSERT_TRUE (graph.saveDocument (graphFile).wasOk());
    }

    // Silence first, so that the plug-in settles and the rebuilt program's delay
    // lines have filled before the tone arrives.
    auto input = silence (1, 48000 + 8000);
    const auto tone = toneSignal (1, 8000, sampleRate);
    input.copyFrom (0, 48000, tone, 0, 0, 8000);
    writeWav (folder.file ("in.wav"), input);

    juce::String toolOutput;
    ASSERT_EQ (runRenderTool ({graphFile.getFullPathName(), folder.file ("in.wav").getFullPathName(),
                               folder.file ("out.wav").getFullPathName(), "--block", juce::String (blockSize), "--tail",
                               "0.1"},
                              toolOutput),
               0)
        << toolOutput;
    const auto rendered = readWav (folder.file ("out.wav"));
    ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples() + 4800);

    // Both paths arrive delayed by the same amount and add up.
    auto padded = silence (1, rendered.getNumSamples());
    padded.copyFrom (0, 0, input, 0, 0, input.getNumSamples());
    EXPECT_LT (differenceFromDelayed (tail (rendered, 40000), tail (padded, 40000), delay, 2.0f), 1.0e-4f);
}
} // namespace tevalon::test
