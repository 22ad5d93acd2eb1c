// The main window's plug-in list material: the known list kept in the settings, the
// "Available Plugins" window, the "Plugins" menu and the menu of creatable plug-ins.
#include "PluginListWindow.h"

#include "documents/InternalPluginFormat.h"

namespace tevalon
{
namespace
{
constexpr const char* pluginMenuTypeName = "Plugin menu type";
constexpr const char* scanTimeoutMenuName = "Plugin scan time-out";
constexpr int noticePollMs = 250;
constexpr juce::uint32 noticeColour = 0xff8b0000;

/** The list's table as the framework draws it, except that an excluded file says why it was
    excluded where the record knows. */
class ListTableModel : public juce::TableListBoxModel
{
public:
    // These ids have to match the columns of the framework's own table header, since the model is
    // put into that existing table. They start at 1 because a header column may not have id 0.
    enum Column
    {
        nameColumn = 1,
        formatColumn = 2,
        categoryColumn = 3,
        manufacturerColumn = 4,
        descriptionColumn = 5
    };

    ListTableModel (juce::PluginListComponent& view, juce::KnownPluginList& known, const PluginScanRecord& record)
        : owner (view), list (known), scanRecord (record)
    {
    }

    // Known types take the first rows and excluded files follow. With 12 types and 3 excluded
    // files, rows 0 to 11 are types and row 13 is the excluded file at index 1; paintCell splits
    // the rows the same way.
    int getNumRows() override { return list.getNumTypes() + list.getBlacklistedFiles().size(); }

    void paintRowBackground (juce::Graphics& g, int, int, int, bool selected) override
    {
        const auto background = owner.findColour (juce::ListBox::backgroundColourId);
        g.fillAll (selected ? background.interpolatedWith (owner.findColour (juce::ListBox::textColourId), 0.5f)
                            : background);
    }

    void paintCell (juce::Graphics& g, int row, int column, int width, int height, bool) override
    {
        const bool excluded = row >= list.getNumTypes();
        const auto text = excluded ? excludedCellText (row - list.getNumTypes(), column) : typeCellText (row, column);
        if (text.isEmpty())
            return;

        const auto textColour = owner.findColour (juce::ListBox::textColourId);
        // Excluded files are red in whichever column has text. For a known type the name has the
        // full text colour and the other columns are faded by 30 percent.
        g.setColour (excluded               ? juce::Colours::red
                     : column == nameColumn ? textColour
                                            : textColour.interpolatedWith (juce::Colours::transparentBlack, 0.3f));
        g.setFont (juce::Font ((float) height * 0.7f, juce::Font::bold));
        g.drawFittedText (text, 4, 0, width - 6, height, juce::Justification::centredLeft, 1, 0.9f);
    }

    void cellClicked (int row, int column, const juce::MouseEvent& e) override
    {
        juce::TableListBoxModel::cellClicked (row, column, e);
        // The menu stays open after this call returns, so the deletion check dismisses it if the
        // view is deleted in the meantime.
        if (juce::isPositiveAndBelow (row, getNumRows()) && e.mods.isPopupMenu())
            owner.createMenuForRow (row).showMenuAsync (juce::PopupMenu::Options().withDeletionCheck (owner));
    }

    void deleteKeyPressed (int) override { owner.removeSelectedPlugins(); }

    // Sorts the shared known list itself, not a copy for display, so the new order is also what
    // getTypes gives the rest of the program. The description column has no sort method and leaves
    // the order alone.
    void sortOrderChanged (int column, bool forwards) override
    {
        switch (column)
        {
            case nameColumn: list.sort (juce::KnownPluginList::sortAlphabetically, forwards); break;
            case formatColumn: list.sort (juce::KnownPluginList::sortByFormat, forwards); break;
            case categoryColumn: list.sort (juce::KnownPluginList::sortByCategory, forwards); break;
            case manufacturerColumn: list.sort (juce::KnownPluginList::sortByManufacturer, forwards); break;
            default: break;
        }
    }

    /** What the description column of an excluded file says. */
    juce::String excludedDescription (const juce::String& file) const
    {
        const auto reason = scanRecord.exclusionReason (file);
        return reason.isNotEmpty() ? reason : juce::String ("Deactivated after failing to initialise correctly");
    }

private:
    juce::String excludedCellText (int index, int column) const
    {
        // An index past the end gives an empty string, which paintCell then skips.
        const auto file = list.getBlacklistedFiles()[index];
        if (column == nameColumn)
            return file;
        if (column == descriptionColumn)
            return excludedDescription (file);
        return {};
    }

    juce::String typeCellText (int row, int column) const
    {
        // getTypes returns a copy, and a row past its end gives an empty description instead of an
        // invalid access.
        const auto type = list.getTypes()[row];
        switch (column)
        {
            case nameColumn: return type.name;
            case formatColumn: return type.pluginFormatName;
            case categoryColumn: return type.category.isNotEmpty() ? type.category : juce::String ("-");
            case manufacturerColumn: return type.manufacturerName;
            case descriptionColumn: return describe (type);
            default: return {};
        }
    }

    // Joins the longer name, if it differs from the plain one, and the version. Name "Echo",
    // descriptive name "Echo Delay" and version "1.2" give "Echo Delay - 1.2"; with equal names
    // only "1.2" is left. Empty parts are removed first so that no stray dash appears.
    static juce::String describe (const juce::PluginDescription& type)
    {
        juce::StringArray items;
        if (type.descriptiveName != type.name)
            items.add (type.descriptiveName);
        items.add (type.version);
        items.removeEmptyStrings();
        return items.joinIntoString (" - ");
    }

    juce::PluginListComponent& owner;
    juce::KnownPluginList& list;
    const PluginScanRecord& scanRecord;
};
} // namespace

//==============================================================================
PluginListView::PluginListView (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& knownList,
                                std::shared_ptr<PluginScanRecord> record, juce::PropertiesFile& settings)
    : juce::PluginListComponent (formats, knownList, crashProtectionFile (settings), &settings),
      scanRecord (std::move (record))
{
    // One thread means a single background thread; 0 would scan on the message thread.
    setNumberOfThreadsForScanning (1);
    // The base class takes ownership of the model. The record is reached through the member
    // because the constructor's parameter has been moved from and is null by now.
    setTableModel (new ListTableModel (*this, knownList, *scanRecord));

    scannerNotice.setColour (juce::Label::textColourId, juce::Colour (noticeColour));
    scannerNotice.setJustificationType (juce::Justification::centredLeft);
    // Added hidden: resized gives the notice room only once it is visible.
    addChildComponent (scannerNotice);
    // Called directly once, so that a failure recorded before the view was opened shows without
    // waiting for the first tick.
    timerCallback();
    startTimer (noticePollMs);
}

PluginListView::~PluginListView()
{
    stopTimer();
}

// Polls the record until it reports a failure. The notice then stays for the life of the view, so
// there is nothing left to poll for.
void PluginListView::timerCallback()
{
    if (const auto failure = scanRecord->getScannerFailure(); failure.isNotEmpty())
    {
        showScannerFailure (failure);
        stopTimer();
    }
}

void PluginListView::showScannerFailure (const juce::String& why)
{
    scannerNotice.setText (why + " Plug-ins are scanned inside the program instead.", juce::dontSendNotification);
    scannerNotice.setVisible (true);
    // Showing the label does not change the view's size, so the layout has to be run by hand to
    // make room for it.
    resized();
}

// The base class lays out the table at its full height first, then the notice takes a strip from
// the bottom. As each call starts again from the full height, repeated calls do not shrink the
// table further.
void PluginListView::resized()
{
    juce::PluginListComponent::resized();
    if (! scannerNotice.isVisible())
        return;

    auto& listTable = getTableListBox();
    auto tableBounds = listTable.getBounds();
    scannerNotice.setBounds (tableBounds.removeFromBottom (noticeHeight));
    listTable.setBounds (tableBounds);
}

//==============================================================================
MainHostWindow::PluginListWindow::PluginListWindow (MainHostWindow& owner)
    : juce::DocumentWindow (title, juce::Colours::white,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      ownerWindow (owner)
{
    // The view shares ownership of the scan record but only refers to the known list and the
    // settings file, so both must outlive this window.
    setContentOwned (
        new PluginListView (owner.getPluginFormats(), owner.knownPlugins, owner.scanRecord, owner.settingsFile), true);
    setResizable (true, false);
    setResizeLimits (300, 400, 800, 1500);
    // A starting position for when no window state is stored yet; restoring a stored one replaces
    // it. The size limits are set beforehand.
    setTopLeftPosition (60, 60);
    restoreWindowStateFromString (owner.settingsFile.getValue (listWindowPosKey));
    setVisible (true);
}

MainHostWindow::PluginListWindow::~PluginListWindow()
{
    // Saved in the destructor, so the position is kept both when the user closes the window and
    // when the main window drops it. The content is cleared only afterwards, while the window
    // still has its stored size.
    ownerWindow.settingsFile.setValue (listWindowPosKey, getWindowStateAsString());
    clearContentComponent();
}

void MainHostWindow::PluginListWindow::closeButtonPressed()
{
    // This deletes the window whose method is running, so no member may be touched after the call.
    ownerWindow.closePluginListWindow();
}

//==============================================================================
const std::array<MainHostWindow::SortEntry, 5> MainHostWindow::sortEntries{{
    {200, "List plugins in default order", juce::KnownPluginList::defaultOrder},
    {201, "List plugins in alphabetical order", juce::KnownPluginList::sortAlphabetically},
    {202, "List plugins by category", juce::KnownPluginList::sortByCategory},
    {203, "List plugins by manufacturer", juce::KnownPluginList::sortByManufacturer},
    {204, "List plugins based on the directory structure", juce::KnownPluginList::sortByFileSystemLocation},
}};

// Each entry holds a menu id, its text and the time-out in seconds. The ids must stay distinct
// from those of sortEntries, because choosePluginMenuItem searches both tables with the same id.
const std::array<MainHostWindow::ScanTimeoutEntry, 5> MainHostWindow::scanTimeoutEntries{{
    {300, "10 s", 10},
    {301, "30 s", 30},
    {302, "1 min", 60},
    {303, "2 min", 120},
    {304, "5 min", 300},
}};

void MainHostWindow::restorePluginLists()
{
    InternalPluginFormat().appendBuiltInTypes (builtInTypes);
    restoreKnownPlugins (knownPlugins, *scanRecord, settingsFile);
    restoreScanTimeout (*scanRecord, settingsFile);
    // Without a stored choice the default order applies.
    pluginMenuOrder = settingsFile.getIntValue (pluginSortMethodKey, defaultPluginSortMethod);
}

// Whichever broadcaster reports the change, the menus are rebuilt and the whole list is written to
// the settings, so a change does not wait for the program's exit to be stored.
void MainHostWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    menuItemsChanged();
    storeKnownPlugins (knownPlugins, *scanRecord, settingsFile);
}

// The ticks are worked out while the menu is built, which is why choosePluginMenuItem asks for a
// rebuild after each choice.
juce::PopupMenu MainHostWindow::makePluginsMenu() const
{
    juce::PopupMenu menu;
    menu.addCommandItem (&commands, CommandIDs::commandEditPluginList);

    juce::PopupMenu sortMenu;
    for (const auto& entry : sortEntries)
        sortMenu.addItem (entry.menuId, entry.text, true, entry.sortMethod == pluginMenuOrder);
    menu.addSubMenu (pluginMenuTypeName, sortMenu);

    juce::PopupMenu timeoutMenu;
    // The table holds seconds and the record milliseconds: "30 s" is ticked when the record says
    // 30000. A time-out that is not in the table leaves no entry ticked.
    for (const auto& entry : scanTimeoutEntries)
        timeoutMenu.addItem (entry.menuId, entry.text, true, entry.seconds * 1000 == scanRecord->getTimeoutMs());
    menu.addSubMenu (scanTimeoutMenuName, timeoutMenu);
    return menu;
}

// Returns false for an id in neither table, which tells the caller that the item was not one of
// these and nothing was changed.
bool MainHostWindow::choosePluginMenuItem (int menuItemId)
{
    for (const auto& entry : sortEntries)
        if (entry.menuId == menuItemId)
        {
            pluginMenuOrder = entry.sortMethod;
            settingsFile.setValue (pluginSortMethodKey, pluginMenuOrder);
            menuItemsChanged();
            return true;
        }

    for (const auto& entry : scanTimeoutEntries)
        if (entry.menuId == menuItemId)
        {
            storeScanTimeout (entry.seconds, *scanRecord, settingsFile);
            menuItemsChanged();
            return true;
        }
    return false;
}

void MainHostWindow::fillPluginMenu (juce::PopupMenu& menu)
{
    // Ids start at 1 because a popup menu uses 0 for no choice. Three built-in types get ids 1 to
    // 3, and pluginForMenuId undoes the same offset.
    for (int i = 0; i < builtInTypes.size(); ++i)
        menu.addItem (i + 1, builtInTypes.getUnchecked (i)->name);
    menu.addSeparator();

    // The framework numbers these items by their position in the list passed in, not by their
    // place in the menu, so the chosen menu order does not affect how pluginForMenuId finds them.
    juce::KnownPluginList::addToMenu (menu, knownPlugins.getTypes(),
                                      (juce::KnownPluginList::SortMethod) pluginMenuOrder);
}

// Turns an id from fillPluginMenu back into a copy of the description. The known list is read
// afresh, so an id is meaningful only while that list has the order it had when the menu was
// filled.
std::optional<juce::PluginDescription> MainHostWindow::pluginForMenuId (int menuItemId) const
{
    // Built-in ids are tested first, so their number must stay below firstKnownPluginMenuId to
    // keep the two ranges apart.
    if (menuItemId >= 1 && menuItemId <= builtInTypes.size())
        return *builtInTypes.getUnchecked (menuItemId - 1);

    const auto types = knownPlugins.getTypes();
    const int index = menuItemId - firstKnownPluginMenuId;
    // Also rejects the negative index that an id below the first known plug-in gives, such as 0.
    if (juce::isPositiveAndBelow (index, types.size()))
        return types.getReference (index);
    return std::nullopt;
}

void MainHostWindow::showPluginListWindow()
{
    // Closing destroys the window, so it is made anew after that; one already open is only brought
    // to the front.
    if (listWindow == nullptr)
        listWindow = std::make_unique<PluginListWindow> (*this);
    listWindow->toFront (true);
}

void MainHostWindow::closePluginListWindow()
{
    listWindow.reset();
}
} // namespace tevalon
