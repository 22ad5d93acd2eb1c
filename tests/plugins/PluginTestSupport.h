// Shared by the real plug-in tests: the program's formats, the built fixtures and tools,
// a graph document that plays like a stream, and block-wise rendering.
#pragma once

#include "app/PluginScanning.h"
#include "documents/FilterGraph.h"
#include "fixtures/FixtureBehaviour.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <memory>

#if ! defined(TEVALON_FIXTURE_DIR) || ! defined(TEVALON_FAULTY_FIXTURE_DIR) ||                                         \
    ! defined(TEVALON_PLAYFAULT_FIXTURE_DIR) || ! defined(TEVALON_SCANNER_BINARY) ||                                   \
    ! defined(TEVALON_RENDER_BINARY) || ! defined(TEVALON_VST2_FIXTURE)
#error "the build must name the fixtures, the scanner and the render tool"
#endif

namespace tevalon::test
{
/** The program's formats (VST, VST3, LV2, Internal), made once for the run. */
juce::AudioPluginFormatManager& programFormats();

juce::AudioPluginFormat& formatNamed (const juce::String& name);

/** The folder of well-behaved fixture bundles, the one with the crashing, hanging and slow ones,
    and the one with those that fail only while they play. fixtureBundle looks in all three. */
juce::File fixtureFolder();
juce::File faultyFixtureFolder();
juce::File playFaultFixtureFolder();
juce::File fixtureBundle (const char* bundleName);

/** The VST2 fixture (a stereo gain), built for the tests' own architecture. */
juce::File vst2Fixture();

juce::File scannerExecutable();
juce::File renderExecutable();

/** The settings store this runner installs, in a temporary folder. */
juce::PropertiesFile& testSettingsFile();

/** The types of one plug-in file as the scanner process lists them; fails the test if the
    child does not answer. */
juce::OwnedArray<juce::PluginDescription> scanOutOfProcess (const juce::String& formatName,
                                                            const juce::String& fileOrIdentifier);

/** The one type of a file (first of them), scanned out of process. */
juce::PluginDescription describePlugin (const juce::String& formatName, const juce::String& fileOrIdentifier);

/** A graph document that plays like a stream on a device with the given channels, rate and
    block size: configured and prepared, so edits rebuild at once. Creation failures are
    collected instead of shown. */
struct PlayingGraph : FilterGraph
{
    explicit PlayingGraph (int channels = 2, int blockSize = 512, double sampleRate = 48000.0);

    /** Creates the plug-in through the formats and adds it; 0 when creation failed. */
    NodeId add (const juce::PluginDescription& description);

    /** Joins audio channel c of source to channel c of destination, for c below count. */
    void connectAudio (NodeId source, NodeId destination, int count);

    juce::AudioProcessor& processorOf (NodeId nodeId) const;

    using FilterGraph::engineOutsideHistory;

    /** Runs the input through the graph block by block, as a device's player would; the
        output has the graph's channel count. */
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input);

    static constexpr NodeId inputNode = 1, outputNode = 2;
    const int blockSize;
    juce::StringArray failures;
};

/** A parameter of a processor found by its name; fails the test when there is none. */
juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name);

//==============================================================================
/** A test signal: a decaying 440 Hz tone over a low noise floor, distinct per channel. */
juce::AudioBuffer<float> toneSignal (int channels, int frames, double sampleRate = 48000.0);

juce::AudioBuffer<float> silence (int channels, int frames);

/** Largest absolute difference between b and a scaled by `scale` and delayed by `delay`. */
float differenceFromDelayed (const juce::AudioBuffer<float>& b, const juce::AudioBuffer<float>& a, int delay,
                             float scale = 1.0f);

bool allFinite (const juce::AudioBuffer<float>& buffer);

/** The same channels and frames, sample for sample to the bit. */
bool isSameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

/** A folder that is deleted with its content when the test ends. */
struct TemporaryFolder
{
    TemporaryFolder();
    ~TemporaryFolder() { folder.deleteRecursively(); }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File folder;
};
} // namespace tevalon::test
