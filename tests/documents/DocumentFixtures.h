#pragma once

#include "support/TemporarySettings.h"
#include "support/TestProcessors.h"

#include "documents/FilterGraph.h"
#include "documents/PluginFormats.h"
#include "graph/AudioGraphIOProcessor.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tevalon::test
{
using IO = AudioProcessorGraph::AudioGraphIOProcessor;

/** A plug-in that keeps whatever state it is given and reports it back; it accepts MIDI,
    takes its channel counts from its description and has one parameter ("Level", 0.25). */
class StateKeeperPlugin : public QuietProcessor<juce::AudioPluginInstance>
{
public:
    StateKeeperPlugin (const juce::PluginDescription& description);

    const juce::String getName() const override { return description.name; }
    bool acceptsMidi() const override { return true; }
    void getStateInformation (juce::MemoryBlock& destination) override
    {
        destination.replaceAll (state.getData(), state.getSize());
    }
    void setStateInformation (const void* data, int size) override
    {
        state.replaceAll (data, (size_t) size);
        ++stateCalls;
    }
    void fillInPluginDescription (juce::PluginDescription& d) const override { d = description; }

    juce::MemoryBlock state;
    int stateCalls = 0;

private:
    juce::PluginDescription description;
};

/** A format "Test" that makes StateKeeperPlugin for any description except one named
    "Broken", which fails with the text "cannot load Broken". */
class TestPluginFormat : public juce::AudioPluginFormat
{
public:
    static juce::PluginDescription describe (const juce::String& name, int ins = 2, int outs = 2);

    juce::String getName() const override { return "Test"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

protected:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback) override;
};

/** The program's formats plus the test format. */
juce::AudioPluginFormatManager& sharedFormats();

/** A graph document whose creation failures are counted instead of shown. Unless told
    otherwise it plays like a stream on a stereo device: configured and prepared, so that
    its I/O nodes have two channels and every edit rebuilds at once. */
struct TestGraph : FilterGraph
{
    explicit TestGraph (int deviceChannels = 2) : FilterGraph (sharedFormats())
    {
        onCreationFailure = [this] (const juce::String& text) { failures.add (text); };
        if (deviceChannels > 0)
        {
            processor().setPlayConfigDetails (deviceChannels, deviceChannels, 48000.0, 512);
            processor().prepareToPlay (48000.0, 512);
        }
    }

    NodeId addPlugin (const juce::String& name, NodeId id = 0, int ins = 2, int outs = 2);
    int numNodes() const { return engine().getNumNodes(); }
    std::vector<NodeId> nodeIds() const;
    juce::String xmlText() const { return toXml()->toString(); }

    juce::StringArray failures;
};

struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    /** Delivers pending change messages and returns how many arrived since the last call. */
    int delivered()
    {
        pumpMessages (10);
        return std::exchange (count, 0);
    }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

/** A folder that is deleted with its content when the test ends. */
struct TempFolder
{
    TempFolder();
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    juce::File write (const juce::String& name, const juce::String& text) const;

    juce::File folder;
};

/** Parses XML text or fails the test. */
std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text);
} // namespace tevalon::test
