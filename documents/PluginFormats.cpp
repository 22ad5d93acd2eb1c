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
    formatManager.addFormat (new juce::LV2PluginFormat());
#endif
    formatManager.addFormat (new InternalPluginFormat());
}
} // namespace tevalon
