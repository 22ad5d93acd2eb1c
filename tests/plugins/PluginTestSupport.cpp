/*
 * Gives the plug-in tests their common ground: format lookup, fixture paths set by build macros, a
 * playable graph, and test signals with their comparisons. A test usually has a bundle scanned in
 * a child process, adds the description it gets to a PlayingGraph, wires the node and then renders
 * a tone through it in blocks. The format manager is one shared instance that every PlayingGraph
 * is built on. Most helpers report trouble as a non-fatal test failure and still return something,
 * so callers check the result where they depend on it.
 */
#include "PluginTestSupport.h"
#include "support/TemporarySettings.h"

#include "app/AppSettings.h"
#include "documents/PluginFormats.h"

#include <cmath>
#include <cstring>

namespace tevalon::test
{
namespace
{
// Runs during static initialisation, ahead of the test bodies; the value itself is never read,
// hence maybe_unused.
[[maybe_unused]] const bool settingsInTempFolder = useTemporarySettings ("tevalon-plugin-settings");
} // namespace

juce::AudioPluginFormatManager& programFormats()
{
    // Freed with the framework's singletons at the end of the run, while plug-ins can still unload.
    struct Holder : juce::DeletedAtShutdown
    {
        Holder() { addPluginFormats (formats); }
        juce::AudioPluginFormatManager formats;
    };
    // Created on the first call and owned by the framework's shutdown list, not by this pointer,
    // so the returned reference must not be used after that shutdown.
    static auto* holder = new Holder();
    return holder->formats;
}

// An unknown name fails the test but still yields the first format, so that a reference can be
// returned; this needs at least one registered format.
juce::AudioPluginFormat& formatNamed (const juce::String& name)
{
    for (auto* format : programFormats().getFormats())
        if (format->getName() == name)
            return *format;
    ADD_FAILURE() << "no format " << name;
    return *programFormats().getFormat (0);
}

juce::File fixtureFolder()
{
    return juce::File (TEVALON_FIXTURE_DIR);
}

juce::File faultyFixtureFolder()
{
    return juce::File (TEVALON_FAULTY_FIXTURE_DIR);
}

juce::File playFaultFixtureFolder()
{
    return juce::File (TEVALON_PLAYFAULT_FIXTURE_DIR);
}

juce::File fixtureBundle (const char* bundleName)
{
    const auto bundle = juce::String (bundleName) + ".vst3";
    for (const auto& folder : {fixtureFolder(), faultyFixtureFolder()})
        if (folder.getChildFile (bundle).exists())
            return folder.getChildFile (bundle);
    // The last folder is not checked: a bundle found nowhere gives a path here that does not
    // exist, and the failure shows where that path is used.
    return playFaultFixtureFolder().getChildFile (bundle);
}

juce::File vst2Fixture()
{
    return juce::File (TEVALON_VST2_FIXTURE);
}

juce::File scannerExecutable()
{
    return juce::File (TEVALON_SCANNER_BINARY);
}

juce::File renderExecutable()
{
    return juce::File (TEVALON_RENDER_BINARY);
}

juce::PropertiesFile& testSettingsFile()
{
    return *testSettings().getUserSettings();
}

juce::OwnedArray<juce::PluginDescription> scanOutOfProcess (const juce::String& formatName,
                                                            const juce::String& fileOrIdentifier)
{
    // The list and the scan record are new for each call, so no earlier scan's result can stand in
    // for this one.
    juce::OwnedArray<juce::PluginDescription> found;
    juce::KnownPluginList list;
    const OutOfProcessPluginScanner scanner (list, std::make_shared<PluginScanRecord>(), scannerExecutable());
    EXPECT_EQ (scanner.scanInChildProcess (formatName, fileOrIdentifier, found),
               OutOfProcessPluginScanner::Outcome::scanned)
        << fileOrIdentifier;
    return found;
}

juce::PluginDescription describePlugin (const juce::String& formatName, const juce::String& fileOrIdentifier)
{
    auto found = scanOutOfProcess (formatName, fileOrIdentifier);
    if (found.isEmpty())
    {
        ADD_FAILURE() << "no plug-in type in " << fileOrIdentifier;
        return {};
    }
    // A bundle may hold several types; only the first is returned, as a copy, because the array
    // deletes its descriptions on return.
    return *found.getFirst();
}

//==============================================================================
PlayingGraph::PlayingGraph (int channels, int block, double sampleRate)
    : FilterGraph (programFormats()), blockSize (block)
{
    onCreationFailure = [this] (const juce::String& text) { failures.add (text); };
    processor().setPlayConfigDetails (channels, channels, sampleRate, blockSize);
    processor().prepareToPlay (sampleRate, blockSize);
}

// Tells success by whether the engine's last node id moved: 7 before and 8 after returns 8, while
// 7 both times returns 0, which callers take as failure.
PlayingGraph::NodeId PlayingGraph::add (const juce::PluginDescription& description)
{
    const auto before = engine().getLastNodeId();
    insertPlugin (description, {0.5, 0.5});
    const auto after = engine().getLastNodeId();
    return after != before ? after : 0;
}

void PlayingGraph::connectAudio (NodeId source, NodeId destination, int count)
{
    for (int c = 0; c < count; ++c)
        EXPECT_TRUE (connect ({{source, c}, {destination, c}})) << source << ":" << c << " -> " << destination;
}

juce::AudioProcessor& PlayingGraph::processorOf (NodeId nodeId) const
{
    auto node = findNode (nodeId);
    EXPECT_NE (node, nullptr) << nodeId;
    return *node->getProcessor();
}

// Each call continues the stream where the last one ended, and latency is not trimmed: the output
// is as long as the input and starts with the delay. With blocks of 256, 600 frames run as 256,
// 256 and 88.
juce::AudioBuffer<float> PlayingGraph::render (const juce::AudioBuffer<float>& input)
{
    const int channels = engine().getTotalNumOutputChannels();
    const int frames = input.getNumSamples();
    juce::AudioBuffer<float> output (channels, frames);
    // Processing is in place, so the block needs room for whichever is larger, the graph's inputs
    // or its outputs.
    juce::AudioBuffer<float> block (juce::jmax (channels, engine().getTotalNumInputChannels()), blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < frames; start += blockSize)
    {
        const int length = juce::jmin (blockSize, frames - start);
        block.setSize (block.getNumChannels(), length, false, false, true);
        // Removes the previous block's output, which would otherwise be fed in on channels the
        // input does not have.
        block.clear();
        for (int c = 0; c < juce::jmin (input.getNumChannels(), block.getNumChannels()); ++c)
            block.copyFrom (c, 0, input, c, start, length);
        // The graph may leave its own MIDI output in this buffer; uncleared, it would come back as
        // input.
        midi.clear();
        processor().processBlock (block, midi);
        for (int c = 0; c < channels; ++c)
            output.copyFrom (c, start, block, c, 0, length);
    }
    return output;
}

// Returns the first match, or null after a failure that lists the names there are.
juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    juce::StringArray names;
    for (auto* parameter : processor.getParameters())
    {
        if (parameter->getName (256) == name)
            return parameter;
        names.add (parameter->getName (256));
    }
    ADD_FAILURE() << processor.getName() << " has no parameter \"" << name << "\"; it has "
                  << names.joinIntoString (", ");
    return nullptr;
}

//==============================================================================
juce::AudioBuffer<float> toneSignal (int channels, int frames, double sampleRate)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    // The fixed seed makes every call with the same arguments return identical samples.
    juce::Random random (42);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / sampleRate;
            // The channel number is added as a phase in radians, so swapped channels do not
            // compare equal; the decay and the noise keep one period from matching the next, so a
            // shift by a whole period shows too.
            const double tone =
                0.6 * std::exp (-2.0 * t) * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t + c);
            buffer.setSample (c, i, (float) (tone + 0.01 * (random.nextFloat() - 0.5f)));
        }
    return buffer;
}

juce::AudioBuffer<float> silence (int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    buffer.clear();
    return buffer;
}

// Returns the largest deviation of b from a, scaled and delayed. With delay 3 and scale 2, b[5] is
// held against 2 * a[2], while b[0] to b[2] must be silent, as must anything past a's end or
// channels.
float differenceFromDelayed (const juce::AudioBuffer<float>& b, const juce::AudioBuffer<float>& a, int delay,
                             float scale)
{
    float worst = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const int source = i - delay;
            const float expected = source >= 0 && source < a.getNumSamples() && c < a.getNumChannels()
                                       ? scale * a.getSample (c, source)
                                       : 0.0f;
            worst = juce::jmax (worst, std::abs (b.getSample (c, i) - expected));
        }
    return worst;
}

// Compares bits, not values: 0.0 and -0.0 count as different. The sizes must match first, since
// a's length is used to read both.
bool isSameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

TemporaryFolder::TemporaryFolder() : folder (juce::File::createTempFile ("tevalon-plugin-test"))
{
    // createTempFile only picks an unused name, so the folder has to be made here.
    folder.createDirectory();
}
} // namespace tevalon::test
