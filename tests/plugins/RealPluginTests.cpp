// Debian's VST2 and LV2 plug-ins, and the VST3 fixtures, hosted through the program's formats:
// scanned, created, processing sound, and keeping their state through a saved graph.
#include "PluginTestSupport.h"

#include <limits>

namespace tevalon::test
{
namespace
{
struct ProcessingCase
{
    const char* file;
    bool changesSound; // at its default settings, on the test tone
};

// Several plug-ins of each of LSP, DPF and Dragonfly (lsp-plugins-vst, dpf-plugins-vst,
// dragonfly-reverb-vst); the unchanged ones pass the tone through at their defaults.
const ProcessingCase vst2Cases[] = {
    {"/usr/lib/vst/lsp-plugins/compressor-stereo.so", true},
    {"/usr/lib/vst/lsp-plugins/gate-stereo.so", true},
    {"/usr/lib/vst/lsp-plugins/para-equalizer-x16-stereo.so", false},
    {"/usr/lib/vst/MaBitcrush-vst.so", true},
    {"/usr/lib/vst/PingPongPan-vst.so", true},
    {"/usr/lib/vst/3BandEQ-vst.so", false},
    {"/usr/lib/lxvst/DragonflyHallReverb-vst.so", true},
    {"/usr/lib/lxvst/DragonflyPlateReverb-vst.so", true},
    {"/usr/lib/lxvst/DragonflyEarlyReflections-vst.so", true},
};

std::string caseName (const juce::String& fileOrIdentifier)
{
    auto last = fileOrIdentifier.fromLastOccurrenceOf ("/", false, false);
    if (last.endsWith (".so"))
        last = last.dropLastCharacters (3);
    return last.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").toStdString();
}

/** The plug-in between the graph's input and output, on as many channels as it has. */
PlayingGraph::NodeId insertBetweenInputAndOutput (PlayingGraph& graph, const juce::PluginDescription& description)
{
    const auto id = graph.add (description);
    if (id == 0)
    {
        ADD_FAILURE() << description.name << ": " << graph.failures.joinIntoString ("; ");
        return 0;
    }
    auto& processor = graph.processorOf (id);
    graph.connectAudio (PlayingGraph::inputNode, id, juce::jmin (2, processor.getTotalNumInputChannels()));
    graph.connectAudio (id, PlayingGraph::outputNode, juce::jmin (2, processor.getTotalNumOutputChannels()));
    return id;
}

/** A parameter's value in the graph read back from a saved file; NaN when it is not there. */
float valueInSavedGraph (const juce::File& file, PlayingGraph::NodeId id, const char* parameterName)
{
    PlayingGraph reloaded;
    EXPECT_TRUE (reloaded.loadDocument (file).wasOk());
    if (reloaded.findNode (id) == nullptr)
    {
        ADD_FAILURE() << "node " << id << " was not read back: " << reloaded.failures.joinIntoString ("; ");
        return std::numeric_limits<float>::quiet_NaN();
    }
    auto* restored = parameterNamed (reloaded.processorOf (id), parameterName);
    return restored != nullptr ? restored->getValue() : std::numeric_limits<float>::quiet_NaN();
}

class Vst2Processing : public ::testing::TestWithParam<ProcessingCase>
{
};

TEST_P (Vst2Processing, ScannedCreatedAndProcessingSanely)
{
    const auto& param = GetParam();
    ASSERT_TRUE (juce::File (param.file).existsAsFile()) << "scripts/install-deps.sh --test installs " << param.file;

    const auto description = describePlugin ("VST", param.file);
    EXPECT_EQ (description.pluginFormatName, "VST");
    EXPECT_EQ (description.fileOrIdentifier, param.file);
    EXPECT_GT (description.numOutputChannels, 0);

    PlayingGraph graph;
    ASSERT_NE (insertBetweenInputAndOutput (graph, description), 0u);

    const auto input = toneSignal (2, 48000);
    const auto output = graph.render (input);

    ASSERT_TRUE (allFinite (output));
    const float peak = output.getMagnitude (0, output.getNumSamples());
    EXPECT_GT (peak, 0.05f) << "silent";
    EXPECT_LT (peak, 4.0f) << "runaway level";
    if (param.changesSound)
        EXPECT_GT (differenceFromDelayed (output, input, 0), 0.01f);
    else
        EXPECT_LT (differenceFromDelayed (output, input, 0), 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (DebianPlugins, Vst2Processing, ::testing::ValuesIn (vst2Cases),
                          [] (const auto& testCase) { return caseName (testCase.param.file); });

//==============================================================================
struct StateCase
{
    const char* format;
    const char* fileOrIdentifier; // a fixture bundle's name for the VST3 case
    const char* parameter;
};

const StateCase stateCases[] = {
    {"VST", "/usr/lib/vst/lsp-plugins/compressor-stereo.so", "g_out"},
    {"VST", "/usr/lib/vst/MaBitcrush-vst.so", "resolution"},
    {"VST", "/usr/lib/lxvst/DragonflyHallReverb-vst.so", "Size"},
    {"VST3", "TevalonDelay", "Gain"},
    {"LV2", "http://gareus.org/oss/lv2/balance", "Balance L/R"},
    {"LV2", "http://lsp-plug.in/plugins/lv2/compressor_stereo", "Output gain"},
};

juce::String resolve (const StateCase& c)
{
    return juce::String (c.format) == "VST3" ? fixtureBundle (c.fileOrIdentifier).getFullPathName()
                                             : juce::String (c.fileOrIdentifier);
}

class StateRoundTrip : public ::testing::TestWithParam<StateCase>
{
};

TEST_P (StateRoundTrip, AChangedParameterComesBackFromTheSavedGraph)
{
    const auto& param = GetParam();
    const auto description = describePlugin (param.format, resolve (param));
    TemporaryFolder folder;
    const auto file = folder.file ("state.filtergraph");

    PlayingGraph original;
    const auto id = insertBetweenInputAndOutput (original, description);
    ASSERT_NE (id, 0u);
    auto* changed = parameterNamed (original.processorOf (id), param.parameter);
    ASSERT_NE (changed, nullptr);
    const float before = changed->getValue();
    // Far from any default, and inside every range the cases have.
    changed->setValueNotifyingHost (before < 0.5f ? 0.8f : 0.2f);
    const float expected = changed->getValue();
    ASSERT_GT (std::abs (expected - before), 0.05f) << "the plug-in refused the new value";
    // The framework's LV2 host saves a plug-in's state from its control ports, which take a new
    // value only with the next processed block: a stream plays before it is saved.
    original.render (toneSignal (2, 2048));
    ASSERT_TRUE (original.saveDocument (file).wasOk());

    EXPECT_NEAR (valueInSavedGraph (file, id, param.parameter), expected, 1.0e-3f);
}

INSTANTIATE_TEST_SUITE_P (RealPlugins, StateRoundTrip, ::testing::ValuesIn (stateCases),
                          [] (const auto& testCase) {
                              return std::string (testCase.param.format) + "_" +
                                     caseName (testCase.param.fileOrIdentifier);
                          });

//==============================================================================
struct IdleStreamCase
{
    const char* name;
    const char* uri;
    const char* parameter;
    bool playedBeforeItStopped; // otherwise the plug-in has never played
};

const IdleStreamCase idleStreamCases[] = {
    {"balanceNeverPlayed", "http://gareus.org/oss/lv2/balance", "Balance L/R", false},
    {"balanceStopped", "http://gareus.org/oss/lv2/balance", "Balance L/R", true},
    {"compressorNeverPlayed", "http://lsp-plug.in/plugins/lv2/compressor_stereo", "Output gain", false},
};

class Lv2OnAStreamNotPlaying : public ::testing::TestWithParam<IdleStreamCase>
{
};

TEST_P (Lv2OnAStreamNotPlaying, TheValueSetIsTheValueSaved)
{
    const auto& param = GetParam();
    TemporaryFolder folder;
    const auto file = folder.file ("idle.filtergraph");

    PlayingGraph stream;
    if (! param.playedBeforeItStopped)
        stream.processor().releaseResources();
    const auto id = insertBetweenInputAndOutput (stream, describePlugin ("LV2", param.uri));
    ASSERT_NE (id, 0u);
    if (param.playedBeforeItStopped)
    {
        stream.render (toneSignal (2, 2048));
        stream.processor().releaseResources();
    }
    ASSERT_FALSE (stream.findNode (id)->isPrepared());

    auto* changed = parameterNamed (stream.processorOf (id), param.parameter);
    ASSERT_NE (changed, nullptr);
    changed->setValueNotifyingHost (changed->getValue() < 0.5f ? 0.8f : 0.2f);
    const float expected = changed->getValue();
    ASSERT_TRUE (stream.saveDocument (file).wasOk());

    EXPECT_NEAR (valueInSavedGraph (file, id, param.parameter), expected, 1.0e-3f) << "the saved graph lost the value";

    // When the stream plays again, the plug-in still has the value.
    stream.processor().prepareToPlay (48000.0, stream.blockSize);
    EXPECT_NEAR (parameterNamed (stream.processorOf (id), param.parameter)->getValue(), expected, 1.0e-3f);
}

INSTANTIATE_TEST_SUITE_P (RealPlugins, Lv2OnAStreamNotPlaying, ::testing::ValuesIn (idleStreamCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
} // namespace
} // namespace tevalon::test
