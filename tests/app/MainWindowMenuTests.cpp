// The main window's commands, menus and plug-in menu, on a window in this process.
#include "ProgramTestSupport.h"

#include "documents/GraphFiles.h"

namespace tevalon::test
{
namespace
{
// One menu item reduced to what the tests compare. The texts are copies, but subMenu points into
// the PopupMenu the item was read from, so it may be followed only while that menu is alive.
struct MenuEntry
{
    int id = 0;
    juce::String text, key;
    bool ticked = false, separator = false;
    const juce::PopupMenu* subMenu = nullptr;
};

// Lists the top level of a menu in order, separators included; a submenu counts as one entry and
// is read by a second call on its subMenu. This also checks as it reads: a disabled command item,
// quit excepted, fails the calling test.
std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // A command item's key is looked up from its command manager when the menu is shown.
        juce::String key;
        if (item.commandManager != nullptr)
        {
            // The quit command belongs to the application object, which a test runner lacks.
            if (item.itemID != juce::StandardApplicationCommandIDs::quit)
            {
                EXPECT_TRUE (item.isEnabled) << item.text;
            }
            // Only the first assigned key is kept, so a second one, such as Ctrl+Y for redo, does
            // not appear in the entry. A command without keys leaves the text empty.
            const auto keys = item.commandManager->getKeyMappings()->getKeyPressesAssignedToCommand (item.itemID);
            if (! keys.isEmpty())
                key = keys[0].getTextDescriptionWithIcons();
        }
        entries.push_back ({item.itemID, item.text, key, item.isTicked, item.isSeparator, item.subMenu.get()});
    }
    return entries;
}

// Makes the expected text with the same conversion entriesOf uses, so the comparisons don't depend
// on how the framework spells or draws a key.
juce::String keyText (int key, juce::ModifierKeys modifiers)
{
    return juce::KeyPress (key, modifiers, 0).getTextDescriptionWithIcons();
}

const auto ctrl = juce::ModifierKeys::commandModifier;

// What one command must register. With flags left at 0 the command must be neither disabled nor
// ticked, because the test compares the whole flags value and not single bits.
struct CommandCase
{
    juce::CommandID id;
    const char* shortName;
    const char* description;
    std::vector<juce::KeyPress> keys;
    int flags = 0;
};

// The order of the rows matters: the test matches them by index with what getAllCommands returns.
// A new command needs its row at the same place, and the keys within a row are compared in order
// too.
const std::vector<CommandCase> commandTable{
    {0x30000, "Open...", "Opens a filter graph file", {juce::KeyPress ('o', ctrl, 0)}},
    {0x30001, "Save", "Saves the current graph to a file", {juce::KeyPress ('s', ctrl, 0)}},
    {0x30002,
     "Save As...",
     "Saves a copy of the current graph to a file",
     {juce::KeyPress ('s', ctrl | juce::ModifierKeys::shiftModifier, 0)}},
    {0x30100, "Edit the list of available plug-Ins...", "", {juce::KeyPress ('p', ctrl, 0)}},
    {0x30200, "Change settings for first stream", "", {}},
    {0x30300, "Change settings for second stream", "", {}},
    {0x30400, "Change settings for third stream", "", {}},
    {0x30500, "Change settings for fourth stream", "", {}},
    // Disabled while there is nothing to undo or redo, as in a new window.
    {0x30600,
     "Undo",
     "Undoes the last edit of a stream",
     {juce::KeyPress ('z', ctrl, 0)},
     juce::ApplicationCommandInfo::isDisabled},
    {0x30601,
     "Redo",
     "Redoes the last undone edit of a stream",
     {juce::KeyPress ('z', ctrl | juce::ModifierKeys::shiftModifier, 0), juce::KeyPress ('y', ctrl, 0)},
     juce::ApplicationCommandInfo::isDisabled},
    {0x30700, "OSC control...", "Controls the streams by OSC messages over UDP", {}},
    // Not ticked: new plug-ins run in the program's process unless the settings say otherwise.
    {0x30800,
     "New plug-ins run in their own process",
     "Runs each plug-in added from now on in a process of its own",
     {}},
};

// Reads the ids from the window itself but the texts, flags and keys from the command manager, so
// a command that is listed but not registered fails as well.
TEST (MainWindowCommands, TableOfIdsTextsAndKeysInOrder)
{
    MainWindowHarness window;
    juce::Array<juce::CommandID> ids;
    window->getAllCommands (ids);
    // Has to stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ (ids.size(), (int) commandTable.size());

    for (size_t i = 0; i < commandTable.size(); ++i)
    {
        const auto& expected = commandTable[i];
        // Names the row in each failure message, as the checks below would otherwise show only the
        // differing values.
        SCOPED_TRACE (expected.shortName);
        EXPECT_EQ (ids[(int) i], expected.id);
        const auto* info = window.commandManager.getCommandForID (expected.id);
        ASSERT_NE (info, nullptr);
        EXPECT_EQ (info->shortName, expected.shortName);
        EXPECT_EQ (info->description, expected.description);
        EXPECT_EQ (info->categoryName, "General");
        EXPECT_EQ (info->flags, expected.flags);

        const auto keys = window.commandManager.getKeyMappings()->getKeyPressesAssignedToCommand (expected.id);
        ASSERT_EQ (keys.size(), (int) expected.keys.size());
        for (size_t k = 0; k < expected.keys.size(); ++k)
            EXPECT_EQ (keys[(int) k], expected.keys[k]);
    }
}

TEST (MainWindowCommands, UnknownCommandIsNotPerformed)
{
    MainWindowHarness window;
    // 0x30003 is the number right after "Save As..." and has no row in commandTable, so perform
    // must answer false for it.
    EXPECT_FALSE (window->perform (juce::ApplicationCommandTarget::InvocationInfo (0x30003)));
    EXPECT_EQ (window->getNextCommandTarget(), nullptr) << "the quit command is left to the framework's chain";
}

TEST (MainWindowMenus, BarAndMenusHoldTheirItemsInOrder)
{
    MainWindowHarness window;
    EXPECT_EQ (window->getMenuBarNames(), juce::StringArray ({"File", "Edit", "Plugins", "Options"}));

    // The menu is kept in a variable because the entries' subMenu pointers lead into it.
    const auto file = window->getMenuForIndex (0, "File");
    const auto fileEntries = entriesOf (file);
    ASSERT_EQ (fileEntries.size(), 6u);
    EXPECT_EQ (fileEntries[0].id, 0x30000);
    EXPECT_EQ (fileEntries[0].text, "Open...");
    EXPECT_EQ (fileEntries[0].key, keyText ('o', ctrl));
    EXPECT_EQ (fileEntries[1].text, "Open recent file");
    EXPECT_NE (fileEntries[1].subMenu, nullptr) << "the submenu is there even when empty";
    EXPECT_EQ (fileEntries[2].id, 0x30001);
    EXPECT_EQ (fileEntries[2].key, keyText ('s', ctrl));
    EXPECT_EQ (fileEntries[3].id, 0x30002);
    EXPECT_EQ (fileEntries[3].key, keyText ('s', ctrl | juce::ModifierKeys::shiftModifier));
    EXPECT_TRUE (fileEntries[4].separator);
    EXPECT_EQ (fileEntries[5].id, juce::StandardApplicationCommandIDs::quit);
    EXPECT_EQ (fileEntries[5].text, "Quit");

    // The Edit menu's items are disabled in a new window, so they are read here directly.
    std::vector<juce::String> editItems;
    // Read with the iterator rather than entriesOf, which would report each of these disabled
    // command items as a failure.
    const auto edit = window->getMenuForIndex (1, "Edit");
    for (juce::PopupMenu::MenuItemIterator it (edit); it.next();)
    {
        editItems.push_back (it.getItem().text);
        EXPECT_FALSE (it.getItem().isEnabled);
    }
    EXPECT_EQ (editItems, (std::vector<juce::String>{"Undo", "Redo"}));

    // The menu passed here is a temporary that is gone after this statement. The ids, keys and
    // texts checked below are copies and outlive it; a subMenu pointer from these entries would
    // not.
    const auto plugins = entriesOf (window->getMenuForIndex (2, "Plugins"));
    ASSERT_EQ (plugins.size(), 3u);
    EXPECT_EQ (plugins[0].id, 0x30100);
    EXPECT_EQ (plugins[0].key, keyText ('p', ctrl));
    EXPECT_EQ (plugins[1].text, "Plugin menu type");
    EXPECT_EQ (plugins[2].text, "Plugin scan time-out");

    const auto options = entriesOf (window->getMenuForIndex (3, "Options"));
    ASSERT_EQ (options.size(), 7u);
    // The settings commands lie 0x100 apart: stream 1 gives 0x30100 + 0x100 = 0x30200 at index 0,
    // and stream 4 gives 0x30500 at index 3.
    for (int stream = 1; stream <= 4; ++stream)
    {
        EXPECT_EQ (options[(size_t) stream - 1].id, 0x30100 + 0x100 * stream);
        EXPECT_TRUE (options[(size_t) stream - 1].key.isEmpty());
    }
    EXPECT_TRUE (options[4].separator);
    EXPECT_EQ (options[5].id, 0x30700);
    EXPECT_EQ (options[5].text, "OSC control...");
    EXPECT_EQ (options[6].id, 0x30800);
    EXPECT_EQ (options[6].text, "New plug-ins run in their own process");
    EXPECT_FALSE (options[6].ticked);
}

// An entry's menu id is 100 plus its index in the stored list, not its position in the menu.
// Leaving out a missing file must therefore leave a gap in the ids, or a later entry would open
// the wrong file.
TEST (MainWindowMenus, RecentFilesLeaveOutMissingFilesWithoutRenumbering)
{
    TemporaryFolder files;
    MainWindowHarness window;

    // Twelve entries, most recent first; the third is gone and only the first ten count.
    juce::RecentlyOpenedFilesList recent;
    // A limit above twelve, so that the list itself drops none of the entries and the cut to ten
    // can only come from the menu.
    recent.setMaxNumberOfItems (20);
    // Counts down because addFile puts each file at the top: graph0 is added last and ends at
    // index 0, so graph<i> stands at index i.
    for (int i = 11; i >= 0; --i)
    {
        const auto file = files.folder.getChildFile ("graph" + juce::String (i) + ".filtergraph");
        if (i != 2)
            file.replaceWithText ("<FILTERGRAPH/>");
        recent.addFile (file);
    }
    // Stored after the window was made, so the test also needs the File menu to read the settings
    // each time it is built.
    window.settings.file().setValue (graphfiles::recentFilesKey, recent.toString());

    const auto file = window->getMenuForIndex (0, "File");
    const auto recentEntries = entriesOf (*entriesOf (file)[1].subMenu);
    std::vector<int> ids;
    for (auto& entry : recentEntries)
    {
        // Taking 100 off the id gives the list index again, so the text check below shows that id
        // and file still belong together after the gap.
        ids.push_back (entry.id);
        EXPECT_EQ (entry.text, recent.getFile (entry.id - 100).getFullPathName());
    }
    // 102 is absent because graph2 was never written to disk; 110 and 111 are absent because
    // graph10 and graph11 lie beyond the first ten. That leaves nine entries.
    EXPECT_EQ (ids, (std::vector<int>{100, 101, 103, 104, 105, 106, 107, 108, 109}));
}

TEST (MainWindowMenus, ChoosingARecentFileLoadsItAsFourGraphDocument)
{
    TemporaryFolder files;
    MainWindowHarness window;
    // The load waits until the streams are stereo, since the connection counted afterwards needs
    // its channel to be there on both sides.
    ASSERT_TRUE (pumpUntil ([&] { return streamsAreStereo (*window); }, 10000));

    // A four-graph file whose third graph connects input 1 to output 1.
    const auto fourGraphFile = files.folder.getChildFile ("four.filtergraph");
    {
        juce::XmlElement four ("FOURGRAPHS");
        // Channels count from 0, so the pair {0, 0} is input 1 to output 1. Only stream 3 gets it,
        // which shows that each graph reaches its own stream. The release hands each element over
        // to its new parent, which then deletes it.
        for (int stream = 1; stream <= 4; ++stream)
            four.addChildElement (graphWithConnections (stream == 3 ? std::vector<std::pair<int, int>>{{0, 0}}
                                                                    : std::vector<std::pair<int, int>>{})
                                      .release());
        ASSERT_TRUE (four.writeTo (fourGraphFile));
    }
    juce::RecentlyOpenedFilesList recent;
    // The file added second goes on top, so the missing one takes index 0 and this one index 1,
    // which makes its menu id 101. It is the first entry shown, yet not number 100.
    recent.addFile (fourGraphFile);
    recent.addFile (files.folder.getChildFile ("gone.filtergraph"));
    window.settings.file().setValue (graphfiles::recentFilesKey, recent.toString());

    window->menuItemSelected (101, 0);
    // There is no waiting here: the graphs must be loaded by the time menuItemSelected returns.
    for (int stream = 1; stream <= 4; ++stream)
        EXPECT_EQ (window->getGraphView().graphEditor (stream).graph.engine().getConnections().size(),
                   stream == 3 ? 1u : 0u)
            << "stream " << stream;
    // The opened file moves to the top of the window's list.
    EXPECT_EQ (graphfiles::recentFiles (window.settings.file()).getFile (0), fourGraphFile);
}

//==============================================================================
TEST (MainWindowMenus, PluginMenuOrderEntriesStoreTheirSortMethods)
{
    MainWindowHarness window;
    EXPECT_EQ (window->getPluginMenuOrder(), 3) << "by manufacturer when nothing is stored";

    // The stored value is not simply the id less 200: 204 stores 5, because 4 is a sort method
    // without a menu entry. StoredSortByFormatTicksNoEntry covers that value.
    const std::vector<std::pair<int, int>> idToStored{{200, 0}, {201, 1}, {202, 2}, {203, 3}, {204, 5}};
    const juce::StringArray texts{"List plugins in default order", "List plugins in alphabetical order",
                                  "List plugins by category", "List plugins by manufacturer",
                                  "List plugins based on the directory structure"};
    for (auto [id, stored] : idToStored)
    {
        window->menuItemSelected (id, 1);
        // The fallback of -1 is none of the stored values, so a setting that was never written
        // fails the check instead of passing by chance.
        EXPECT_EQ (window.settings.file().getIntValue ("pluginSortMethod", -1), stored) << "menu id " << id;

        // The outer menu and its entries are temporaries that live to the end of this statement,
        // just long enough for the submenu to be read. Splitting the line without keeping the menu
        // in a variable would leave the pointer dangling.
        const auto sortMenu = entriesOf (*entriesOf (window->getMenuForIndex (2, "Plugins"))[1].subMenu);
        ASSERT_EQ (sortMenu.size(), 5u);
        for (size_t i = 0; i < sortMenu.size(); ++i)
        {
            EXPECT_EQ (sortMenu[i].id, 200 + (int) i);
            EXPECT_EQ (sortMenu[i].text, texts[(int) i]);
            // Holds for exactly one entry, as the ids differ: the chosen one must gain the tick
            // and the one chosen before must lose it.
            EXPECT_EQ (sortMenu[i].ticked, sortMenu[i].id == id) << "menu id " << id;
        }
    }
}

TEST (MainWindowMenus, ScanTimeOutEntriesStoreTheirSecondsAndReachTheScanner)
{
    MainWindowHarness window;
    EXPECT_EQ (window->getScanRecord().getTimeoutMs(), 30000) << "30 s when nothing is stored";

    // Menu id, text and seconds. The first choice, 10 s, differs from the 30 s default, so the
    // later choice of 30 s is a real change too.
    const std::vector<std::tuple<int, const char*, int>> entries{
        {300, "10 s", 10}, {301, "30 s", 30}, {302, "1 min", 60}, {303, "2 min", 120}, {304, "5 min", 300}};
    for (auto [id, text, seconds] : entries)
    {
        window->menuItemSelected (id, 1);
        // The setting is kept in seconds while the scan record counts milliseconds: id 302 stores
        // 60 and must give 60000.
        EXPECT_EQ (window.settings.file().getIntValue ("pluginScanTimeout", -1), seconds) << text;
        EXPECT_EQ (window->getScanRecord().getTimeoutMs(), seconds * 1000) << text;

        const auto timeoutMenu = entriesOf (*entriesOf (window->getMenuForIndex (2, "Plugins"))[2].subMenu);
        ASSERT_EQ (timeoutMenu.size(), entries.size());
        for (size_t i = 0; i < timeoutMenu.size(); ++i)
        {
            EXPECT_EQ (timeoutMenu[i].text, std::get<1> (entries[i]));
            EXPECT_EQ (timeoutMenu[i].ticked, timeoutMenu[i].id == id) << text;
        }
    }
}

TEST (MainWindowMenus, StoredScanTimeOutIsUsedFromTheStart)
{
    // 90 s lies between the entries for 60 and 120, so it shows that a stored value without an
    // entry is used as it is, not rounded to the nearest one, and that no entry is then ticked.
    MainWindowHarness window ([] (juce::PropertiesFile& settings) { settings.setValue ("pluginScanTimeout", 90); });
    EXPECT_EQ (window->getScanRecord().getTimeoutMs(), 90000);
    for (auto& entry : entriesOf (*entriesOf (window->getMenuForIndex (2, "Plugins"))[2].subMenu))
        EXPECT_FALSE (entry.ticked) << entry.text;
}

TEST (MainWindowMenus, StoredSortByFormatTicksNoEntry)
{
    // 4 is the gap between the values of ids 203 and 204. It must still be returned as the order,
    // although no entry can show it.
    MainWindowHarness window ([] (juce::PropertiesFile& settings) { settings.setValue ("pluginSortMethod", 4); });
    EXPECT_EQ (window->getPluginMenuOrder(), 4);
    for (auto& entry : entriesOf (*entriesOf (window->getMenuForIndex (2, "Plugins"))[1].subMenu))
        EXPECT_FALSE (entry.ticked) << entry.text;
}

TEST (PluginMenu, BuiltInTypesThenSeparatorThenKnownPlugins)
{
    MainWindowHarness window;
    juce::PopupMenu empty;
    window->fillPluginMenu (empty);
    const auto entries = entriesOf (empty);
    ASSERT_EQ (entries.size(), 4u) << "no known plug-ins: the built-in types and a separator";
    const juce::StringArray builtIn{"Audio Input", "Audio Output", "MIDI Input"};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (entries[(size_t) i].id, i + 1);
        EXPECT_EQ (entries[(size_t) i].text, builtIn[i]);
        EXPECT_EQ (window->pluginForMenuId (i + 1)->name, builtIn[i]);
    }
    EXPECT_TRUE (entries[3].separator);

    // The path names no real plug-in; the menu and the lookup work from the description alone and
    // load nothing.
    juce::PluginDescription known;
    known.name = "Known Reverb";
    known.pluginFormatName = "VST3";
    known.manufacturerName = "Maker";
    known.fileOrIdentifier = "/nowhere/Known.vst3";
    known.uniqueId = 7;
    window->getKnownPlugins().addType (known);

    juce::PopupMenu withKnown;
    window->fillPluginMenu (withKnown);
    bool found = false;
    // The second argument makes the iterator go into submenus, since the sort order may put a
    // plug-in below its manufacturer instead of at the top level.
    for (juce::PopupMenu::MenuItemIterator it (withKnown, true); it.next();)
        if (it.getItem().itemID == MainHostWindow::firstKnownPluginMenuId)
            found = it.getItem().text == "Known Reverb";
    EXPECT_TRUE (found);
    const auto chosen = window->pluginForMenuId (MainHostWindow::firstKnownPluginMenuId);
    ASSERT_TRUE (chosen.has_value());
    EXPECT_EQ (chosen->fileOrIdentifier, known.fileOrIdentifier);
    // With one known plug-in the next id is already past the list, and the answer must be empty
    // rather than some other plug-in.
    EXPECT_FALSE (window->pluginForMenuId (MainHostWindow::firstKnownPluginMenuId + 1).has_value());
}

TEST (MainWindowQuit, CloseButtonStoresTheFourGraphsAndAsksToQuit)
{
    MainWindowHarness window;
    window->getGraphView().graphEditor (4).graph.unplugNode (1);
    // Calls the handler directly. The harness counts the request to quit, so the window is still
    // there to be examined afterwards.
    window->closeButtonPressed();
    EXPECT_EQ (window.quitRequests, 1);
    // Checks only that each of the keys Graph1 to Graph4 holds readable XML, not what the graphs
    // contain.
    for (int stream = 1; stream <= 4; ++stream)
        EXPECT_NE (window.settings.file().getXmlValue ("Graph" + juce::String (stream)), nullptr);
    EXPECT_TRUE (window->isVisible()) << "the window goes only at shutdown";
}

TEST (MainWindow, SizeLimitsAndCentredDefaultPlace)
{
    MainWindowHarness window;
    auto* limits = window->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 500);
    EXPECT_EQ (limits->getMinimumHeight(), 400);
    EXPECT_EQ (limits->getMaximumWidth(), 10000);
    EXPECT_EQ (limits->getMaximumHeight(), 10000);
    EXPECT_EQ (window->getWidth(), 800);
    EXPECT_EQ (window->getHeight(), 600);
    EXPECT_EQ (window->getName(), "Tevalon");
    EXPECT_EQ (window->findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xffd3d3d3));
    // Compares addresses: the content must be the very view the window hands out, not another one
    // like it.
    EXPECT_EQ (window->getContentComponent(), &window->getGraphView());
}
} // namespace
} // namespace tevalon::test
