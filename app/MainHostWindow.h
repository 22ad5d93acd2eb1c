#pragma once

#include "AudioStreams.h"
#include "TrayIcon.h"
#include "documents/FourGraphEditors.h"
#include "editor/PluginMenuProvider.h"

#include <array>
#include <functional>
#include <memory>

namespace tevalon
{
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
};
} // namespace CommandIDs

/** The program's only top-level window: it owns the four streams' devices, the plug-in
    formats and list, the tray icon and the four-graph view, and offers the menus, commands
    and file drops. Closing it quits; minimising hides it to the tray. */
class MainHostWindow : public juce::DocumentWindow,
                       public juce::MenuBarModel,
                       public juce::ApplicationCommandTarget,
                       public juce::ChangeListener,
                       public juce::FileDragAndDropTarget,
                       public PluginMenuProvider
{
public:
    static constexpr int numStreams = streams::numStreams;
    static constexpr juce::uint32 backgroundColour = 0xffd3d3d3;
    static constexpr int defaultWidth = 800, defaultHeight = 600;
    static constexpr int minWidth = 500, minHeight = 400, maxSize = 10000;

    static constexpr const char* mainWindowPosKey = "mainWindowPos";
    static constexpr const char* listWindowPosKey = "listWindowPos";
    static constexpr const char* pluginSortMethodKey = "pluginSortMethod";
    static constexpr int defaultPluginSortMethod = 3;

    static constexpr int firstRecentFileId = 100, maxRecentFiles = 10;
    static constexpr int firstSortMenuId = 200;
    /** The framework's menu builder numbers plug-ins from here. */
    static constexpr int firstKnownPluginMenuId = 0x324503f4;

    /** The settings file must stay open for the window's lifetime. */
    MainHostWindow (juce::ApplicationCommandManager& commandManager, juce::PropertiesFile& settings);
    ~MainHostWindow() override;

    /** Stores the four graphs in the settings and asks for the program to end. */
    bool saveGraphsAndQuit();

    /** Ends the program after the graphs are stored; the framework's quit unless replaced
        (tests replace it, since their message loop must go on). */
    std::function<void()> onQuitRequested;

    /** The stream's modal "Audio Settings" dialog, and what follows its closing. */
    void showStreamSettings (int stream);
    void streamSettingsClosed (int stream);

    void hideToTray();
    void showPluginListWindow();

    /** The label texts of one stream from its current device set-up. */
    void showDeviceLabels (int stream);

    /** Stores the plug-in menu order of a "Plugin menu type" item. */
    void choosePluginMenuOrder (int menuItemId);

    /** The items of the "Plugin menu type" submenu: id, text, stored value. */
    struct SortEntry
    {
        int menuId;
        const char* text;
        int sortMethod;
    };
    static const std::array<SortEntry, 5> sortEntries;

    FourGraphEditors& getGraphView() const noexcept { return *graphView; }
    juce::AudioDeviceManager& streamDevice (int stream) { return streamDevices[(size_t) stream - 1]; }
    juce::KnownPluginList& getKnownPlugins() noexcept { return knownPlugins; }
    juce::AudioPluginFormatManager& getPluginFormats() noexcept { return pluginFormats; }
    MySystemTrayIconComponent& getTrayIcon() noexcept { return trayIcon; }
    juce::DocumentWindow* getPluginListWindow() const noexcept { return listWindow.get(); }
    int getPluginMenuOrder() const noexcept { return pluginMenuOrder; }
    juce::PropertiesFile& getSettings() const noexcept { return settingsFile; }

    //==============================================================================
    void closeButtonPressed() override;
    void minimiseButtonPressed() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray&, int, int) override {}
    void fileDragMove (const juce::StringArray&, int, int) override {}
    void fileDragExit (const juce::StringArray&) override {}
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void fillPluginMenu (juce::PopupMenu& menu) override;
    std::optional<juce::PluginDescription> pluginForMenuId (int menuItemId) const override;

    /** "Available Plugins": the plug-in list component, placed where it was last. */
    class PluginListWindow : public juce::DocumentWindow
    {
    public:
        static constexpr const char* title = "Available Plugins";

        PluginListWindow (MainHostWindow& owner, juce::AudioPluginFormatManager& formats);
        ~PluginListWindow() override;

        void closeButtonPressed() override;

    private:
        MainHostWindow& ownerWindow;

        JUCE_DECLARE_NON_COPYABLE (PluginListWindow)
    };

private:
    void initialiseStreams();
    void restoreGraphs();
    void restorePluginLists();
    void storeGraphs();
    juce::PopupMenu makeFileMenu() const;
    juce::PopupMenu makeEditMenu() const;
    void describeHistoryCommand (bool isUndo, juce::ApplicationCommandInfo& result) const;
    juce::PopupMenu makePluginsMenu() const;
    juce::PopupMenu makeOptionsMenu() const;
    void openRecentFile (int menuItemId);
    bool loadDroppedGraph (const juce::File& file, int x, int y);
    void addDroppedPlugins (const juce::StringArray& files, int x, int y);
    void closePluginListWindow();

    juce::ApplicationCommandManager& commands;
    juce::PropertiesFile& settingsFile;

    // Torn down in reverse: the graphs go before the list, the tray, the formats and the
    // devices (stream 4 first), so that no device thread reaches a graph that is gone.
    std::array<juce::AudioDeviceManager, numStreams> streamDevices;
    juce::AudioPluginFormatManager pluginFormats;
    MySystemTrayIconComponent trayIcon{*this};
    juce::OwnedArray<juce::PluginDescription> builtInTypes;
    juce::KnownPluginList knownPlugins;
    int pluginMenuOrder = defaultPluginSortMethod;
    std::unique_ptr<PluginListWindow> listWindow;
    FourGraphEditors* graphView = nullptr; // owned as the window's content

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainHostWindow)
};
} // namespace tevalon
