#include "MainHostWindow.h"

#include "PluginScanning.h"
#include "documents/GraphFiles.h"
#include "documents/GraphReader.h"
#include "documents/InternalPluginFormat.h"
#include "documents/PluginFormats.h"

namespace tevalon
{
namespace
{
constexpr const char* windowTitle = "Tevalon";
constexpr const char* recentFilesMenuName = "Open recent file";
constexpr const char* pluginMenuTypeName = "Plugin menu type";
constexpr const char* commandCategory = "General";
constexpr int maxDroppedPluginsAdded = 5;

FourGraphEditors::DeviceManagers addressesOf (std::array<juce::AudioDeviceManager, streams::numStreams>& devices)
{
    FourGraphEditors::DeviceManagers managers{};
    for (size_t i = 0; i < devices.size(); ++i)
        managers[i] = &devices[i];
    return managers;
}

int streamOfSettingsCommand (juce::CommandID id)
{
    switch (id)
    {
        case CommandIDs::commandStreamSettings1: return 1;
        case CommandIDs::commandStreamSettings2: return 2;
        case CommandIDs::commandStreamSettings3: return 3;
        case CommandIDs::commandStreamSettings4: return 4;
        default: return 0;
    }
}

bool isSingleGraphFile (const juce::StringArray& files)
{
    return files.size() == 1 && juce::File (files[0]).hasFileExtension (graphfiles::fileExtension);
}
} // namespace

const std::array<MainHostWindow::SortEntry, 5> MainHostWindow::sortEntries{{
    {200, "List plugins in default order", juce::KnownPluginList::defaultOrder},
    {201, "List plugins in alphabetical order", juce::KnownPluginList::sortAlphabetically},
    {202, "List plugins by category", juce::KnownPluginList::sortByCategory},
    {203, "List plugins by manufacturer", juce::KnownPluginList::sortByManufacturer},
    {204, "List plugins based on the directory structure", juce::KnownPluginList::sortByFileSystemLocation},
}};

//==============================================================================
MainHostWindow::MainHostWindow (juce::ApplicationCommandManager& commandManager, juce::PropertiesFile& settings)
    : juce::DocumentWindow (windowTitle, juce::Colour (backgroundColour), juce::DocumentWindow::allButtons),
      commands (commandManager),
      settingsFile (settings)
{
    onQuitRequested = [] { juce::JUCEApplicationBase::quit(); };

    addPluginFormats (pluginFormats);
    useOutOfProcessScanning (knownPlugins);
    initialiseStreams();

    // From here on every stream plays its graph.
    graphView = new FourGraphEditors (pluginFormats, addressesOf (streamDevices));
    setContentOwned (graphView, false);
    for (int stream = 1; stream <= numStreams; ++stream)
        showDeviceLabels (stream);

    setResizable (true, false);
    setResizeLimits (minWidth, minHeight, maxSize, maxSize);
    centreWithSize (defaultWidth, defaultHeight);

    restoreGraphs();
    restoreWindowStateFromString (settingsFile.getValue (mainWindowPosKey));
    setVisible (true);

    restorePluginLists();
    knownPlugins.addChangeListener (this);
    addKeyListener (commands.getKeyMappings());

    juce::Process::setPriority (juce::Process::HighPriority);
    setMenuBar (this);
}

MainHostWindow::~MainHostWindow()
{
    closePluginListWindow();
    setMenuBar (nullptr);
    knownPlugins.removeChangeListener (this);
    removeKeyListener (commands.getKeyMappings());
    settingsFile.setValue (mainWindowPosKey, getWindowStateAsString());

    // The view goes before the members, so that every player is detached from its device
    // and every graph is gone before the devices close.
    clearContentComponent();
    graphView = nullptr;
}

void MainHostWindow::initialiseStreams()
{
    for (int stream = 1; stream <= numStreams; ++stream)
        streams::initialiseDevice (streamDevice (stream), stream, settingsFile);
}

void MainHostWindow::restoreGraphs()
{
    for (int stream = 1; stream <= numStreams; ++stream)
        if (auto reading = graphreader::parse (settingsFile.getValue (streams::graphKey (stream))); reading.element)
            graphView->graphEditor (stream).graph.fromXml (*reading.element);
}

void MainHostWindow::restorePluginLists()
{
    InternalPluginFormat().appendBuiltInTypes (builtInTypes);
    restoreKnownPlugins (knownPlugins, settingsFile);
    pluginMenuOrder = settingsFile.getIntValue (pluginSortMethodKey, defaultPluginSortMethod);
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
    for (int stream = 1; stream <= numStreams; ++stream)
        settingsFile.setValue (streams::graphKey (stream), graphView->graphEditor (stream).graph.toXml().get());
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
    hideToTray();
}

void MainHostWindow::hideToTray()
{
    trayIcon.showIcon();
    setVisible (false);
}

//==============================================================================
void MainHostWindow::showStreamSettings (int stream)
{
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
    const auto recent = graphfiles::recentFiles();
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

juce::PopupMenu MainHostWindow::makePluginsMenu() const
{
    juce::PopupMenu menu;
    menu.addCommandItem (&commands, CommandIDs::commandEditPluginList);

    juce::PopupMenu sortMenu;
    for (const auto& entry : sortEntries)
        sortMenu.addItem (entry.menuId, entry.text, true, entry.sortMethod == pluginMenuOrder);
    menu.addSubMenu (pluginMenuTypeName, sortMenu);
    return menu;
}

juce::PopupMenu MainHostWindow::makeOptionsMenu() const
{
    juce::PopupMenu menu;
    for (auto id : {CommandIDs::commandStreamSettings1, CommandIDs::commandStreamSettings2,
                    CommandIDs::commandStreamSettings3, CommandIDs::commandStreamSettings4})
        menu.addCommandItem (&commands, id);
    return menu;
}

void MainHostWindow::menuItemSelected (int menuItemID, int)
{
    if (menuItemID >= firstRecentFileId && menuItemID < firstSortMenuId)
        openRecentFile (menuItemID);
    else if (menuItemID >= firstSortMenuId && menuItemID < firstSortMenuId + (int) sortEntries.size())
        choosePluginMenuOrder (menuItemID);
}

void MainHostWindow::openRecentFile (int menuItemId)
{
    const auto file = graphfiles::recentFiles().getFile (menuItemId - firstRecentFileId);
    graphView->loadFrom (file, true);
}

void MainHostWindow::choosePluginMenuOrder (int menuItemId)
{
    for (const auto& entry : sortEntries)
        if (entry.menuId == menuItemId)
        {
            pluginMenuOrder = entry.sortMethod;
            settingsFile.setValue (pluginSortMethodKey, pluginMenuOrder);
            menuItemsChanged();
        }
}

//==============================================================================
juce::ApplicationCommandTarget* MainHostWindow::getNextCommandTarget()
{
    return findFirstTargetParentComponent();
}

void MainHostWindow::getAllCommands (juce::Array<juce::CommandID>& ids)
{
    ids.addArray ({CommandIDs::commandOpen, CommandIDs::commandSave, CommandIDs::commandSaveAs,
                   CommandIDs::commandEditPluginList, CommandIDs::commandStreamSettings1,
                   CommandIDs::commandStreamSettings2, CommandIDs::commandStreamSettings3,
                   CommandIDs::commandStreamSettings4, CommandIDs::commandUndo, CommandIDs::commandRedo});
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
    result.setInfo (name, isUndo ? "Undoes the last edit of a stream" : "Redoes the last undone edit of a stream",
                    commandCategory, 0);
    result.setActive (possible);
}

void MainHostWindow::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& result)
{
    const auto ctrl = juce::ModifierKeys::commandModifier;
    switch (id)
    {
        case CommandIDs::commandOpen:
            result.setInfo ("Open...", "Opens a filter graph file", commandCategory, 0);
            result.addDefaultKeypress ('o', ctrl);
            break;
        case CommandIDs::commandSave:
            result.setInfo ("Save", "Saves the current graph to a file", commandCategory, 0);
            result.addDefaultKeypress ('s', ctrl);
            break;
        case CommandIDs::commandSaveAs:
            result.setInfo ("Save As...", "Saves a copy of the current graph to a file", commandCategory, 0);
            result.addDefaultKeypress ('s', ctrl | juce::ModifierKeys::shiftModifier);
            break;
        case CommandIDs::commandEditPluginList:
            result.setInfo ("Edit the list of available plug-Ins...", {}, commandCategory, 0);
            result.addDefaultKeypress ('p', ctrl);
            break;
        case CommandIDs::commandStreamSettings1:
            result.setInfo ("Change settings for first stream", {}, commandCategory, 0);
            break;
        case CommandIDs::commandStreamSettings2:
            result.setInfo ("Change settings for second stream", {}, commandCategory, 0);
            break;
        case CommandIDs::commandStreamSettings3:
            result.setInfo ("Change settings for third stream", {}, commandCategory, 0);
            break;
        case CommandIDs::commandStreamSettings4:
            result.setInfo ("Change settings for fourth stream", {}, commandCategory, 0);
            break;
        case CommandIDs::commandUndo:
            describeHistoryCommand (true, result);
            result.addDefaultKeypress ('z', ctrl);
            break;
        case CommandIDs::commandRedo:
            describeHistoryCommand (false, result);
            result.addDefaultKeypress ('z', ctrl | juce::ModifierKeys::shiftModifier);
            result.addDefaultKeypress ('y', ctrl);
            break;
        default: break;
    }
}

bool MainHostWindow::perform (const InvocationInfo& info)
{
    if (graphView == nullptr)
        return false;

    switch (info.commandID)
    {
        case CommandIDs::commandOpen: graphView->loadFromUserSpecifiedFile (true); return true;
        case CommandIDs::commandSave: graphView->save (true, true); return true;
        case CommandIDs::commandSaveAs: graphView->saveAsInteractive (true); return true;
        case CommandIDs::commandEditPluginList: showPluginListWindow(); return true;
        case CommandIDs::commandUndo: return graphView->graphOfStream (graphView->activeStream()).undo();
        case CommandIDs::commandRedo: return graphView->graphOfStream (graphView->activeStream()).redo();
        default: break;
    }

    if (const int stream = streamOfSettingsCommand (info.commandID); stream > 0)
    {
        showStreamSettings (stream);
        return true;
    }
    return false;
}

//==============================================================================
void MainHostWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    menuItemsChanged();
    storeKnownPlugins (knownPlugins, settingsFile);
}

//==============================================================================
bool MainHostWindow::isInterestedInFileDrag (const juce::StringArray&)
{
    return true;
}

void MainHostWindow::filesDropped (const juce::StringArray& files, int x, int y)
{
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
    knownPlugins.scanAndAddDragAndDroppedFiles (pluginFormats, files, typesFound);

    juce::Point<int> position (x, y);
    if (auto* editor = graphView->editorAt (position))
        position = editor->getLocalPoint (this, position);

    // Whatever column the drop hit, the plug-ins go into the first stream's graph.
    auto& firstStream = graphView->graphEditor (1);
    const auto& panel = *firstStream.graphPanel;
    const juce::Point<double> relative (position.x / (double) juce::jmax (1, panel.getWidth()),
                                        position.y / (double) juce::jmax (1, panel.getHeight()));

    for (int i = 0; i < juce::jmin (maxDroppedPluginsAdded, typesFound.size()); ++i)
        firstStream.graph.insertPlugin (*typesFound.getUnchecked (i), relative);
}

//==============================================================================
void MainHostWindow::fillPluginMenu (juce::PopupMenu& menu)
{
    for (int i = 0; i < builtInTypes.size(); ++i)
        menu.addItem (i + 1, builtInTypes.getUnchecked (i)->name);
    menu.addSeparator();

    juce::KnownPluginList::addToMenu (menu, knownPlugins.getTypes(),
                                      (juce::KnownPluginList::SortMethod) pluginMenuOrder);
}

std::optional<juce::PluginDescription> MainHostWindow::pluginForMenuId (int menuItemId) const
{
    if (menuItemId >= 1 && menuItemId <= builtInTypes.size())
        return *builtInTypes.getUnchecked (menuItemId - 1);

    const auto types = knownPlugins.getTypes();
    const int index = menuItemId - firstKnownPluginMenuId;
    if (juce::isPositiveAndBelow (index, types.size()))
        return types.getReference (index);
    return std::nullopt;
}

//==============================================================================
void MainHostWindow::showPluginListWindow()
{
    if (listWindow == nullptr)
        listWindow = std::make_unique<PluginListWindow> (*this, pluginFormats);
    listWindow->toFront (true);
}

void MainHostWindow::closePluginListWindow()
{
    listWindow.reset();
}

MainHostWindow::PluginListWindow::PluginListWindow (MainHostWindow& owner, juce::AudioPluginFormatManager& formats)
    : juce::DocumentWindow (title, juce::Colours::white,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      ownerWindow (owner)
{
    setContentOwned (createPluginListComponent (formats, owner.knownPlugins, owner.settingsFile).release(), true);
    setResizable (true, false);
    setResizeLimits (300, 400, 800, 1500);
    setTopLeftPosition (60, 60);
    restoreWindowStateFromString (owner.settingsFile.getValue (listWindowPosKey));
    setVisible (true);
}

MainHostWindow::PluginListWindow::~PluginListWindow()
{
    ownerWindow.settingsFile.setValue (listWindowPosKey, getWindowStateAsString());
    clearContentComponent();
}

void MainHostWindow::PluginListWindow::closeButtonPressed()
{
    ownerWindow.closePluginListWindow();
}
} // namespace tevalon
