#include "PluginFormats.h"

#include "InternalPluginFormat.h"

namespace tevalon
{
void addPluginFormats (juce::AudioPluginFormatManager& formatManager)
{
    // The framework's formats enabled in this build (VST3 and LV2 on Linux). A VST2 format
    // that is not compiled into the framework would be added here, before "Internal".
    formatManager.addDefaultFormats ();

    formatManager.addFormat (new InternalPluginFormat ());
}
} // namespace tevalon
