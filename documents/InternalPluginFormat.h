#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tevalon
{
/** The plug-in format of the graph's built-in I/O nodes, so that they are created, listed,
    saved and restored through the same descriptions as any plug-in. */
class InternalPluginFormat : public juce::AudioPluginFormat
{
public:
    /** The name the format reports and its descriptions carry; the format manager matches them. */
    static constexpr const char* formatName = "Internal";

    InternalPluginFormat();

    /** Appends copies of the audio input, audio output and MIDI input descriptions, in that order. */
    void appendBuiltInTypes (juce::OwnedArray<juce::PluginDescription>& results) const;

    /** A new, unattached I/O processor for a built-in description's name, or none. */
    std::unique_ptr<juce::AudioPluginInstance> instantiateBuiltIn (const juce::String& name) const;

    juce::String getName() const override { return formatName; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& identifier) override { return identifier; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    juce::PluginDescription audioInputType, audioOutputType, midiInputType;

protected:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback) override;
};
} // namespace tevalon
