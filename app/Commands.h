#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <span>

namespace tevalon
{
class MainHostWindow;

/** The program's command ids. */
namespace CommandIDs
{
enum : juce::CommandID
{
    commandOpen = 0x30000,
    commandSave = 0x30001,
    commandSaveAs = 0x30002,
    commandEditPluginList = 0x30100,
    commandStreamSettings1 = 0x30200,
    commandStreamSettings2 = 0x30300,
    commandStreamSettings3 = 0x30400,
    commandStreamSettings4 = 0x30500,
    commandUndo = 0x30600,
    commandRedo = 0x30601,
    commandOscControl = 0x30700,
    commandIsolateNewPlugins = 0x30800,
};
} // namespace CommandIDs

/** One command of the main window: everything the command manager, the menus and the
    window's perform() need to know about it. A new command is one more row in the table. */
struct Command
{
    juce::CommandID id;
    const char* shortName;
    const char* description;
    int keyCode = 0;   // the default key, 0 for none
    int modifiers = 0; // juce::ModifierKeys flags held with the default key
    /** Carries the command out; false when there was nothing to do. */
    bool (*perform) (MainHostWindow&) = nullptr;
    int otherKeyCode = 0; // a second default key, 0 for none
    int otherModifiers = 0;
    /** For a command whose text or state follows the window (Undo, Redo): fills them in. */
    void (*describeNow) (const MainHostWindow&, juce::ApplicationCommandInfo&) = nullptr;
};

/** The main window's commands, in the order of its list of all commands. */
std::span<const Command> mainWindowCommands();

/** The table's row for an id, or nullptr for an id that is not the main window's. */
const Command* findCommand (juce::CommandID id);

/** The command manager's description of a row: texts, the "General" category, the keys, and
    what the window says about it now. */
void describeCommand (const Command& command, const MainHostWindow& window, juce::ApplicationCommandInfo& result);
} // namespace tevalon
