#include "MainHostWindow.h"

#include "OscService.h"

#include "DesktopTray.h"
#include "PluginListWindow.h"
#include "documents/GraphFiles.h"

namespace tevalon
{
namespace
{
constexpr const char* windowTitle = "Tevalon";
constexpr const char* recentFilesMenuName = "Open recent file";
constexpr int maxDroppedPluginsAdded = 5;

FourGraphEditors::Streams partsOf (FourStreams& streams)
{
    FourGraphEditors::Streams parts{};
    for (int stream = 1; stream <= FourStreams::numStreams; ++stream)
        parts[(size_t) stream - 1] = {&streams.graph (stream), &streams.player (stream).getMeter(),
                                      &streams.devices (stream)};
    return parts;
}

bool isSingleGraphFile (const juce::StringArray& files)
{
    return files.size() == 1 && juce::File (files[0]).hasFileExtension (graphfiles::fileExtension);
}
} // namespace

//==============================================================================
MainHostWindow::MainHostWindow (juce::ApplicationCommandManager& commandManager, juce::PropertiesFile& settings,
                                FourStreams& streams)
    : juce::DocumentWindow (windowTitle, juce::Colour (backgroundColour), juce::DocumentWindow::allButtons),
      commands (commandManager),
      settingsFile (settings),
      fourStreams (streams)
{
    onQuitRequested = [] { juce::JUCEApplicationBase::quit(); };

    useOutOfProcessScanning (knownPlugins, scanRecord);

    // Every stream plays its graph as soon as its device opens (startStreams()).
    graphView = new FourGraphEditors (partsOf (fourStreams));
    graphView->keepRecentFilesIn (&settingsFile);
    setContentOwned (graphView, false);

    setResizable (true, false);
    setResizeLimits (minWidth, minHeight, maxSize, maxSize);
    centreWithSize (defaultWidth, defaultHeight);

    restoreWindowStateFromString (settingsFile.getValue (mainWindowPosKey));
    setVisible (true);

    restorePluginLists();
    knownPlugins.addChangeListener (this);
    addKeyListener (commands.getKeyMappings());

    // A no-op on Linux, where the audio threads' priority is the device layer's business
    // (see ARCHITECTURE.md, "Thread priorities").
    juce::Process::setPriority (juce::Process::HighPriority);
    setMenuBar (this);
    minimiseWatch.startTimer (minimiseWatchMs);
    startStreams();
}

MainHostWindow::~MainHostWindow()
{
    // A graph still loading is left as it stands: it is not stored, and goes with the streams.
    fourStreams.onDeviceOpened = nullptr;
    fourStreams.onGraphLoading = nullptr;
    fourStreams.onGraphLoaded = nullptr;
    minimiseWatch.stopTimer();
    closePluginListWindow();
    setMenuBar (nullptr);
    knownPlugins.removeChangeListener (this);
    removeKeyListener (commands.getKeyMappings());
    settingsFile.setValue (mainWindowPosKey, getWindowStateAsString());

    // The view goes before the members it shows.
    clearContentComponent();
    graphView = nullptr;
}

void MainHostWindow::startStreams()
{
    // The window shows first, whatever the stored graphs hold: the streams open their devices
    // and load their graphs from the message loop, so that the window paints and its menus
    // open in between.
    fourStreams.onDeviceOpened = [this] (int stream) { showDeviceLabels (stream); };
    fourStreams.onGraphLoading = [this] (int stream) { streamLoading (stream); };
    fourStreams.onGraphLoaded = [this] (int stream) { streamLoaded (stream); };
    fourStreams.start();
}

void MainHostWindow::streamLoading (int stream)
{
    // Until its graph is complete a stream's panel takes no clicks.
    graphView->graphEditor (stream).graphPanel->setInterceptsMouseClicks (false, false);
}

void MainHostWindow::streamLoaded (int stream)
{
    auto& editor = graphView->graphEditor (stream);
    editor.graphPanel->setInterceptsMouseClicks (true, true);
    editor.graphPanel->refreshFromGraph();
}

void MainHostWindow::finishStartUp()
{
    fourStreams.finishStartUp();
}

void MainHostWindow::showDeviceLabels (int stream)
{
    const auto setup = streamDevice (stream).getAudioDeviceSetup();
    graphView->showInputDevice (stream, setup.inputDeviceName);
    graphView->showOutputDevice (stream, setup.outputDeviceName);
}

//==============================================================================
void MainHostWindow::storeGraphs()
{
    fourStreams.storeGraphs();
}

bool MainHostWindow::saveGraphsAndQuit()
{
    storeGraphs();
    if (onQuitRequested)
        onQuitRequested();
    return true;
}

void MainHostWindow::closeButtonPressed()
{
    saveGraphsAndQuit();
}

void MainHostWindow::minimiseButtonPressed()
{
    minimiseToTray();
}

void MainHostWindow::minimisationStateChanged (bool)
{
    noticeMinimise();
}

void MainHostWindow::noticeMinimise()
{
    // With the native title bar, a minimise is the window manager's: the window is already
    // minimised when it is noticed here.
    // While hidden in the tray nothing changes; a window that came back minimised because the
    // tray refused its icon stays so until the user restores it.
    if (! isVisible())
        return;
    const bool minimisedNow = isMinimised();
    if (minimisedNow && ! minimiseNoticed && trayIcon.trayAvailable())
        hideToTray();
    else
        minimiseNoticed = minimisedNow;
}

void MainHostWindow::minimiseToTray()
{
    if (trayIcon.trayAvailable())
        hideToTray();
    else
        setMinimised (true);
}

void MainHostWindow::hideToTray()
{
    // A tray that ends while the window is hidden takes the only way back with it.
    trayIcon.onTrayLost = [this] { comeBackFromTray(); };
    trayIcon.showIcon();
    // The next minimise is a new one, however soon after the icon's click it comes.
    minimiseNoticed = false;
    setVisible (false);
    withdrawFromDesktop (getWindowHandle());
    checkIconDocked();
}

void MainHostWindow::checkIconDocked()
{
    // A tray takes the icon as soon as it is asked; if none did, the window comes back
    // minimised rather than stay hidden with no way back.
    juce::Timer::callAfterDelay (trayDockWaitMs,
                                 [window = juce::Component::SafePointer<MainHostWindow> (this)]
                                 {
                                     if (window != nullptr && ! window->trayIcon.isDocked())
                                         window->comeBackFromTray();
                                 });
}

void MainHostWindow::comeBackFromTray()
{
    if (isVisible())
        return;
    // Minimised as the user's own minimise would leave it, but not hidden again for it.
    minimiseNoticed = true;
    setVisible (true);
    setMinimised (true);
}

//==============================================================================
void MainHostWindow::showStreamSettings (int stream)
{
    finishStartUp();
    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (streams::createDeviceSelector (streamDevice (stream)).release());
    options.dialogTitle = streams::settingsDialogTitle;
    options.componentToCentreAround = this;
    options.dialogBackgroundColour = juce::Colour (streams::settingsDialogColour);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    options.runModal();

    streamSettingsClosed (stream);
}

void MainHostWindow::streamSettingsClosed (int stream)
{
    streams::storeDeviceState (streamDevice (stream), stream, settingsFile);
    auto& editor = graphView->graphEditor (stream);
    editor.graph.pruneConnections();
    showDeviceLabels (stream);
    editor.graphPanel->refreshFromGraph();
}

//==============================================================================
juce::StringArray MainHostWindow::getMenuBarNames()
{
    return {"File", "Edit", "Plugins", "Options"};
}

juce::PopupMenu MainHostWindow::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    switch (topLevelMenuIndex)
    {
        case 0: return makeFileMenu();
        case 1: return makeEditMenu();
        case 2: return makePluginsMenu();
        case 3: return makeOptionsMenu();
        default: return {};
    }
}

juce::PopupMenu MainHostWindow::makeFileMenu() const
{
    juce::PopupMenu menu;
    menu.addCommandItem (&commands, CommandIDs::commandOpen);

    // A missing file keeps its number free, so ids always point into the stored list.
    juce::PopupMenu recentMenu;
    const auto recent = graphfiles::recentFiles (settingsFile);
    for (int i = 0; i < juce::jmin (maxRecentFiles, recent.getNumFiles()); ++i)
        if (const auto file = recent.getFile (i); file.exists())
            recentMenu.addItem (firstRecentFileId + i, file.getFullPathName());
    menu.addSubMenu (recentFilesMenuName, recentMenu);

    menu.addCommandItem (&commands, CommandIDs::commandSave);
    menu.addCommandItem (&commands, CommandIDs::commandSaveAs);
    menu.addSeparator();
    menu.addCommandItem (&commands, juce::StandardApplicationCommandIDs::quit);
    return menu;
}

juce::PopupMenu MainHostWindow::makeEditMenu() const
{
    juce::PopupMenu menu;
    menu.addCommandItem (&commands, CommandIDs::commandUndo);
    menu.addCommandItem (&commands, CommandIDs::commandRedo);
    return menu;
}

juce::PopupMenu MainHostWindow::makeOptionsMenu() const
{
    juce::PopupMenu menu;
    for (auto id : {CommandIDs::commandStreamSettings1, CommandIDs::commandStreamSettings2,
                    CommandIDs::commandStreamSettings3, CommandIDs::commandStreamSettings4})
        menu.addCommandItem (&commands, id);
    menu.addSeparator();
    menu.addCommandItem (&commands, CommandIDs::commandOscControl);
    menu.addCommandItem (&commands, CommandIDs::commandIsolateNewPlugins);
    return menu;
}

void MainHostWindow::menuItemSelected (int menuItemID, int)
{
    if (menuItemID >= firstRecentFileId && menuItemID < firstSortMenuId)
    {
        finishStartUp();
        openRecentFile (menuItemID);
    }
    else
        choosePluginMenuItem (menuItemID);
}

void MainHostWindow::openRecentFile (int menuItemId)
{
    const auto file = graphfiles::recentFiles (settingsFile).getFile (menuItemId - firstRecentFileId);
    graphView->openFile (file);
}

//==============================================================================
juce::ApplicationCommandTarget* MainHostWindow::getNextCommandTarget()
{
    return findFirstTargetParentComponent();
}

void MainHostWindow::getAllCommands (juce::Array<juce::CommandID>& ids)
{
    for (const auto& command : mainWindowCommands())
        ids.add (command.id);
}

void MainHostWindow::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& result)
{
    if (const auto* command = findCommand (id))
        describeCommand (*command, *this, result);
}

void MainHostWindow::describeHistoryCommand (bool isUndo, juce::ApplicationCommandInfo& result) const
{
    // "Undo connect (stream 2)": the step and the stream it would act on, or just "Undo".
    juce::String name = isUndo ? "Undo" : "Redo";
    bool possible = false;
    if (graphView != nullptr)
    {
        const int stream = graphView->activeStream();
        auto& graph = graphView->graphOfStream (stream);
        possible = isUndo ? graph.canUndo() : graph.canRedo();
        if (possible)
            name << " " << (isUndo ? graph.undoName() : graph.redoName()) << " (stream " << stream << ")";
    }
    result.shortName = name;
    result.setActive (possible);
}

bool MainHostWindow::perform (const InvocationInfo& info)
{
    const auto* command = findCommand (info.commandID);
    if (graphView == nullptr || command == nullptr)
        return false;
    // Every command works on whole streams (files, history, devices).
    finishStartUp();
    return command->perform (*this);
}

//==============================================================================
bool MainHostWindow::isInterestedInFileDrag (const juce::StringArray&)
{
    return true;
}

void MainHostWindow::filesDropped (const juce::StringArray& files, int x, int y)
{
    finishStartUp();
    if (isSingleGraphFile (files))
        loadDroppedGraph (juce::File (files[0]), x, y);
    else
        addDroppedPlugins (files, x, y);
}

bool MainHostWindow::loadDroppedGraph (const juce::File& file, int x, int y)
{
    auto* editor = graphView->editorAt ({x, y});
    if (editor == nullptr)
        return false;
    if (editor->graph.saveIfNeededAndUserAgrees() != juce::FileBasedDocument::savedOk)
        return false;
    return editor->graph.loadFrom (file, true).wasOk();
}

void MainHostWindow::addDroppedPlugins (const juce::StringArray& files, int x, int y)
{
    juce::OwnedArray<juce::PluginDescription> typesFound;
    knownPlugins.scanAndAddDragAndDroppedFiles (fourStreams.formats(), files, typesFound);

    juce::Point<int> position (x, y);
    if (auto* editor = graphView->editorAt (position))
        position = editor->getLocalPoint (this, position);

    // Whatever column the drop hit, the plug-ins go into the first stream's graph. A drop on
    // the strip below a panel still lands on the panel, at its edge.
    auto& firstStream = graphView->graphEditor (1);
    const auto& panel = *firstStream.graphPanel;
    const juce::Point<double> relative (
        juce::jlimit (0.0, 1.0, position.x / (double) juce::jmax (1, panel.getWidth())),
        juce::jlimit (0.0, 1.0, position.y / (double) juce::jmax (1, panel.getHeight())));

    for (int i = 0; i < juce::jmin (maxDroppedPluginsAdded, typesFound.size()); ++i)
        firstStream.graph.insertPlugin (*typesFound.getUnchecked (i), relative);
}

juce::DocumentWindow* MainHostWindow::getPluginListWindow() const noexcept
{
    return listWindow.get();
}
} // namespace tevalon
