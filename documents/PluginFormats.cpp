#include "PluginFormats.h"

#include "InternalPluginFormat.h"

namespace tevalon
{
namespace
{
#if JUCE_PLUGINHOST_VST
/** The framework's VST2 format, which on Linux also looks where Debian installs its VST2
    plug-ins (/usr/lib/lxvst) and where users keep theirs; the framework's own default misses
    the lxvst folders. VST_PATH, when set, replaces the list as it does in the framework. */
class VSTPluginFormatWithSystemPaths final : public juce::VSTPluginFormat
{
public:
    juce::FileSearchPath getDefaultLocationsToSearch() override
    {
#if JUCE_LINUX || JUCE_BSD
        const juce::String systemFolders ("/usr/lib/vst;/usr/lib/lxvst;/usr/local/lib/vst;/usr/local/lib/lxvst;"
                                          "~/.vst;~/.lxvst");
        return juce::FileSearchPath (
            juce::SystemStats::getEnvironmentVariable ("VST_PATH", systemFolders).replace (":", ";"));
#else
        return juce::VSTPluginFormat::getDefaultLocationsToSearch();
#endif
    }
};
#endif

#if JUCE_PLUGINHOST_LV2
/** The framework's LV2 format, made on first use: making it reads every installed LV2 bundle's
    description (a large part of the program's start with many plug-ins installed), which need
    not happen before the window shows. Message thread only, as the format itself is. */
class DeferredLV2PluginFormat final : public juce::AudioPluginFormat
{
public:
    juce::String getName() const override { return "LV2"; }

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                              const juce::String& fileOrIdentifier) override
    {
        lv2().findAllTypesForFile (results, fileOrIdentifier);
    }
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override
    {
        return lv2().fileMightContainThisPluginType (fileOrIdentifier);
    }
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override
    {
        return lv2().getNameOfPluginFromIdentifier (fileOrIdentifier);
    }
    bool pluginNeedsRescanning (const juce::PluginDescription& d) override { return lv2().pluginNeedsRescanning (d); }
    bool doesPluginStillExist (const juce::PluginDescription& d) override { return lv2().doesPluginStillExist (d); }
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& directories, bool recursive,
                                             bool allowAsync) override
    {
        return lv2().searchPathsForPlugins (directories, recursive, allowAsync);
    }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return lv2().getDefaultLocationsToSearch(); }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription& d) const override
    {
        return static_cast<const juce::AudioPluginFormat&> (lv2()).requiresUnblockedMessageThreadDuringCreation (d);
    }

private:
    void createPluginInstance (const juce::PluginDescription& description, double sampleRate, int blockSize,
                               PluginCreationCallback callback) override
    {
        juce::String error;
        auto instance = lv2().createInstanceFromDescription (description, sampleRate, blockSize, error);
        callback (std::move (instance), error);
    }

    juce::LV2PluginFormat& lv2() const
    {
        if (format == nullptr)
            format = std::make_unique<juce::LV2PluginFormat>();
        return *format;
    }

    mutable std::unique_ptr<juce::LV2PluginFormat> format;
};
#endif
} // namespace

void addPluginFormats (juce::AudioPluginFormatManager& formatManager)
{
    // The order is the order of the plug-in list's scan buttons and of format look-ups.
#if JUCE_PLUGINHOST_VST
    formatManager.addFormat (new VSTPluginFormatWithSystemPaths());
#endif
#if JUCE_PLUGINHOST_VST3
    formatManager.addFormat (new juce::VST3PluginFormat());
#endif
#if JUCE_PLUGINHOST_LV2
    formatManager.addFormat (new DeferredLV2PluginFormat());
#endif
    formatManager.addFormat (new InternalPluginFormat());
}
} // namespace tevalon
