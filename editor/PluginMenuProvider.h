#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace tevalon
{
/** Whoever offers the menu of creatable plug-ins: the main window in the program. The editor
    panel finds it by walking up its parent chain, so the panel never depends on the main
    window's class and tests can put a stand-in above a panel. */
class PluginMenuProvider
{
public:
    virtual ~PluginMenuProvider() = default;

    /** Adds every creatable plug-in (built-in processors first) to the menu. */
    virtual void fillPluginMenu (juce::PopupMenu& menu) = 0;

    /** The plug-in behind an item id of a menu filled by fillPluginMenu; none for an id that
        no item of that menu carries. */
    virtual std::optional<juce::PluginDescription> pluginForMenuId (int menuItemId) const = 0;
};
} // namespace tevalon
