#pragma once

#include "Commands.h"
#include "FourStreams.h"
#include "PluginScanning.h"
#include "TrayIcon.h"
#include "editor/FourGraphEditors.h"
#include "editor/PluginMenuProvider.h"

#include <array>
#include <functional>
#include <memory>

namespace tevalon
{
class OscService;

/** The program's only top-level window: it shows the four streams (FourStreams, which play
    without it) in the four-graph view, owns the plug-in list and the tray icon, and offers the
    menus, commands and file drops. Closing it quits; minimising hides it to the tray where the
    desktop has one, and minimises it as usual where it has none. */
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
    static constexpr int firstScanTimeoutMenuId = 300;
    /** The framework's menu builder numbers plug-ins from here. */
    static constexpr int firstKnownPluginMenuId = 0x324503f4;

    /** Shows the streams and starts them (FourStreams::start()). The streams and the settings
        file must outlive the window. */
    MainHostWindow (juce::ApplicationCommandManager& commandManager, juce::PropertiesFile& settings,
                    FourStreams& streams);
    ~MainHostWindow() override;

    /** Stores the four graphs in the settings and asks for the program to end. */
    bool saveGraphsAndQuit();

    /** Ends the program after the graphs are stored; the framework's quit unless replaced
        (tests replace it, since their message loop must go on). */
    std::function<void()> onQuitRequested;

    /** The program's OSC control, whose dialog the Options menu opens; it must outlive the
        window. */
    void setOsc (OscService& service) noexcept { osc = &service; }
    OscService& getOsc() const noexcept { return *osc; }

    /** Whether the streams' devices are still opening or their stored graphs still loading
        (they do so after the window shows). */
    bool isStartingUp() const noexcept { return fourStreams.isStartingUp(); }

    /** Completes the start here and now: for an action that needs every stream whole. */
    void finishStartUp();

    /** The stream's modal "Audio Settings" dialog, and what follows its closing. */
    void showStreamSettings (int stream);
    void streamSettingsClosed (int stream);

    /** Hides the window and shows the tray icon, if the desktop has a tray; otherwise the
        window is minimised as usual, so that the user is never left without a way back. */
    void minimiseToTray();
    void hideToTray();
    void showPluginListWindow();

    /** The label texts of one stream from its current device set-up. */
    void showDeviceLabels (int stream);

    /** Carries out an item of the "Plugin menu type" or "Plugin scan time-out" submenu:
        stores the menu order or the time-out. False for an id of neither. */
    bool choosePluginMenuItem (int menuItemId);

    /** The items of the "Plugin menu type" submenu: id, text, stored value. */
    struct SortEntry
    {
        int menuId;
        const char* text;
        int sortMethod;
    };
    static const std::array<SortEntry, 5> sortEntries;

    /** The items of the "Plugin scan time-out" submenu: id, text, seconds. */
    struct ScanTimeoutEntry
    {
        int menuId;
        const char* text;
        int seconds;
    };
    static const std::array<ScanTimeoutEntry, 5> scanTimeoutEntries;

    FourGraphEditors& getGraphView() const noexcept { return *graphView; }
    juce::AudioDeviceManager& streamDevice (int stream) { return fourStreams.devices (stream); }
    juce::KnownPluginList& getKnownPlugins() noexcept { return knownPlugins; }
    juce::AudioPluginFormatManager& getPluginFormats() noexcept { return fourStreams.formats(); }
    FourStreams& getStreams() noexcept { return fourStreams; }
    const FourStreams& getStreams() const noexcept { return fourStreams; }
    MySystemTrayIconComponent& getTrayIcon() noexcept { return trayIcon; }
    juce::DocumentWindow* getPluginListWindow() const noexcept;
    PluginScanRecord& getScanRecord() const noexcept { return *scanRecord; }
    int getPluginMenuOrder() const noexcept { return pluginMenuOrder; }
    juce::PropertiesFile& getSettings() const noexcept { return settingsFile; }

    //==============================================================================
    void closeButtonPressed() override;
    void minimiseButtonPressed() override;
    void minimisationStateChanged (bool isNowMinimised) override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;

    /** The Undo or Redo item as it stands: the step and the stream it would act on, and
        whether there is one. */
    void describeHistoryCommand (bool isUndo, juce::ApplicationCommandInfo& result) const;
    bool perform (const InvocationInfo& info) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray&, int, int) override {}
    void fileDragMove (const juce::StringArray&, int, int) override {}
    void fileDragExit (const juce::StringArray&) override {}
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void fillPluginMenu (juce::PopupMenu& menu) override;
    std::optional<juce::PluginDescription> pluginForMenuId (int menuItemId) const override;

    /** "Available Plugins" (PluginListWindow.h). */
    class PluginListWindow;

private:
    void startStreams();
    void streamLoading (int stream);
    void streamLoaded (int stream);
    void restorePluginLists();
    void storeGraphs();
    juce::PopupMenu makeFileMenu() const;
    juce::PopupMenu makeEditMenu() const;
    juce::PopupMenu makePluginsMenu() const;
    juce::PopupMenu makeOptionsMenu() const;
    void openRecentFile (int menuItemId);
    bool loadDroppedGraph (const juce::File& file, int x, int y);
    void addDroppedPlugins (const juce::StringArray& files, int x, int y);
    void closePluginListWindow();
    void noticeMinimise();
    void checkIconDocked();
    void comeBackFromTray();

    /** Looks for the window manager's minimise: the framework reports it only when a configure
        event happens to follow it, which the window manager need not send. */
    struct MinimiseWatch : juce::Timer
    {
        explicit MinimiseWatch (MainHostWindow& w) : window (w) {}
        void timerCallback() override { window.noticeMinimise(); }
        MainHostWindow& window;
    };
    static constexpr int minimiseWatchMs = 250;
    static constexpr int trayDockWaitMs = 2000;

    juce::ApplicationCommandManager& commands;
    juce::PropertiesFile& settingsFile;
    FourStreams& fourStreams;

    MySystemTrayIconComponent trayIcon{*this};
    juce::OwnedArray<juce::PluginDescription> builtInTypes;
    std::shared_ptr<PluginScanRecord> scanRecord = std::make_shared<PluginScanRecord>();
    juce::KnownPluginList knownPlugins;
    int pluginMenuOrder = defaultPluginSortMethod;
    std::unique_ptr<PluginListWindow> listWindow;
    FourGraphEditors* graphView = nullptr; // owned as the window's content
    OscService* osc = nullptr;
    bool minimiseNoticed = false;
    MinimiseWatch minimiseWatch{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainHostWindow)
};
} // namespace tevalon
