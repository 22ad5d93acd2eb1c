/*
 * Keeps the main window's commands in one constant table and answers questions about it. An id is
 * looked up to find its row; the row's function then acts on the window it is handed, and its
 * texts, keys and optional hook fill in the command manager's description. The rows hold no state
 * of their own, so whatever changes, such as a tick, is read from the window at each description.
 */
#include "Commands.h"

#include "MainHostWindow.h"
#include "OscService.h"

#include <algorithm>

namespace tevalon
{
namespace
{
constexpr const char* commandCategory = "General";
// JUCE maps this flag to the Command key on macOS and to Ctrl elsewhere, so the default keys
// follow the platform.
constexpr int ctrl = juce::ModifierKeys::commandModifier;
constexpr int shift = juce::ModifierKeys::shiftModifier;

// The stream number is a template argument because a row stores a plain function pointer, which
// cannot carry a captured value: showSettingsOf<3> is a function of its own that passes 3.
template <int stream> bool showSettingsOf (MainHostWindow& window)
{
    window.showStreamSettings (stream);
    return true;
}

/** The stream that Undo and Redo act on: the one under the pointer, or else the last clicked. */
FilterGraph& activeGraph (MainHostWindow& window)
{
    auto& view = window.getGraphView();
    return view.graphOfStream (view.activeStream());
}

// Rows are filled by position in the field order of Command, so a row with a hook but no second
// key must still write 0, 0 before the hook. The lambdas must capture nothing, or they would not
// convert to function pointers.
const Command commands[] = {
    {CommandIDs::commandOpen, "Open...", "Opens a filter graph file", 'o', ctrl,
     [] (MainHostWindow& w)
     {
         w.getGraphView().openChosenFile();
         return true;
     }},
    {CommandIDs::commandSave, "Save", "Saves the current graph to a file", 's', ctrl,
     [] (MainHostWindow& w)
     {
         w.getGraphView().save (true, true);
         return true;
     }},
    {CommandIDs::commandSaveAs, "Save As...", "Saves a copy of the current graph to a file", 's', ctrl | shift,
     [] (MainHostWindow& w)
     {
         w.getGraphView().saveAsInteractive (true);
         return true;
     }},
    {CommandIDs::commandEditPluginList, "Edit the list of available plug-Ins...", "", 'p', ctrl,
     [] (MainHostWindow& w)
     {
         w.showPluginListWindow();
         return true;
     }},
    {CommandIDs::commandStreamSettings1, "Change settings for first stream", "", 0, 0, showSettingsOf<1>},
    {CommandIDs::commandStreamSettings2, "Change settings for second stream", "", 0, 0, showSettingsOf<2>},
    {CommandIDs::commandStreamSettings3, "Change settings for third stream", "", 0, 0, showSettingsOf<3>},
    {CommandIDs::commandStreamSettings4, "Change settings for fourth stream", "", 0, 0, showSettingsOf<4>},
    {CommandIDs::commandUndo, "Undo", "Undoes the last edit of a stream", 'z', ctrl,
     [] (MainHostWindow& w) { return activeGraph (w).undo(); }, 0, 0,
     [] (const MainHostWindow& w, juce::ApplicationCommandInfo& info) { w.describeHistoryCommand (true, info); }},
    {CommandIDs::commandRedo, "Redo", "Redoes the last undone edit of a stream", 'z', ctrl | shift,
     [] (MainHostWindow& w) { return activeGraph (w).redo(); }, 'y', ctrl,
     [] (const MainHostWindow& w, juce::ApplicationCommandInfo& info) { w.describeHistoryCommand (false, info); }},
    {CommandIDs::commandOscControl, "OSC control...", "Controls the streams by OSC messages over UDP", 0, 0,
     [] (MainHostWindow& w)
     {
         w.getOsc().showDialog (&w);
         return true;
     }},
    {CommandIDs::commandIsolateNewPlugins, "New plug-ins run in their own process",
     "Runs each plug-in added from now on in a process of its own", 0, 0,
     [] (MainHostWindow& w)
     {
         auto& streams = w.getStreams();
         // The hook below reads the same getter, so the tick follows this flip.
         streams.setIsolateNewPlugins (! streams.getIsolateNewPlugins());
         return true;
     },
     0, 0,
     [] (const MainHostWindow& w, juce::ApplicationCommandInfo& info)
     { info.setTicked (w.getStreams().getIsolateNewPlugins()); }},
};
} // namespace

std::span<const Command> mainWindowCommands()
{
    // The array has static storage, so the span and the row pointers from findCommand stay valid
    // while the program runs.
    return commands;
}

const Command* findCommand (juce::CommandID id)
{
    const auto table = mainWindowCommands();
    const auto found = std::find_if (table.begin(), table.end(), [id] (const Command& c) { return c.id == id; });
    // The end iterator must not be dereferenced, so an unknown id is sorted out first.
    return found == table.end() ? nullptr : &*found;
}

void describeCommand (const Command& command, const MainHostWindow& window, juce::ApplicationCommandInfo& result)
{
    result.setInfo (command.shortName, command.description, commandCategory, 0);
    if (command.keyCode != 0)
        result.addDefaultKeypress (command.keyCode, juce::ModifierKeys (command.modifiers));
    // Redo gets two keys this way: ctrl+shift+z from the first pair and ctrl+y from this one.
    if (command.otherKeyCode != 0)
        result.addDefaultKeypress (command.otherKeyCode, juce::ModifierKeys (command.otherModifiers));
    // The hook comes last because setInfo overwrites texts and flags: a tick set earlier would be
    // lost.
    if (command.describeNow != nullptr)
        command.describeNow (window, result);
}
} // namespace tevalon
