// The plug-in list window and the tray icon, on a main window in this process.
#include "ProgramTestSupport.h"

#include "app/AppSettings.h"
#include "app/PluginListWindow.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#ifndef TEVALON_FAULTY_FIXTURE_DIR
#error "TEVALON_FAULTY_FIXTURE_DIR must name the folder of the hanging fixture"
#endif

namespace tevalon::test
{
namespace
{
TEST (PluginListWindow, OpensAtItsDefaultPlaceWithTheListComponent)
{
    MainWindowHarness window;
    EXPECT_EQ (window->getPluginListWindow(), nullptr);
    // The command is performed on the window directly, so the test depends neither on a menu nor
    // on a key mapping.
    ASSERT_TRUE (window->perform (juce::ApplicationCommandTarget::InvocationInfo (CommandIDs::commandEditPluginList)));

    auto* list = window->getPluginListWindow();
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->getName(), "Available Plugins");
    EXPECT_EQ (list->getPosition(), juce::Point<int> (60, 60));
    EXPECT_TRUE (list->isVisible());
    EXPECT_NE (dynamic_cast<PluginListView*> (list->getContentComponent()), nullptr);
    EXPECT_EQ (list->findColour (juce::ResizableWindow::backgroundColourId), juce::Colours::white);
    auto* limits = list->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 300);
    EXPECT_EQ (limits->getMinimumHeight(), 400);
    EXPECT_EQ (limits->getMaximumWidth(), 800);
    EXPECT_EQ (limits->getMaximumHeight(), 1500);
    EXPECT_EQ (list->getMinimiseButton() != nullptr, true);
    EXPECT_EQ (list->getMaximiseButton(), nullptr);

    // The pointer is compared with the first one, so a second window built in place of the open
    // one would fail here.
    window->showPluginListWindow();
    EXPECT_EQ (window->getPluginListWindow(), list) << "a second command brings the open window forward";
}

// The position makes a round trip: closing writes it under "listWindowPos", and the next opening
// reads it. The coordinates differ from the default 60, 60, so a window that ignored the stored
// value would be noticed.
TEST (PluginListWindow, ItsPlaceIsStoredAtClosingAndRestoredAtOpening)
{
    MainWindowHarness window;
    window->showPluginListWindow();
    auto* list = window->getPluginListWindow();
    ASSERT_NE (list, nullptr);
    list->setTopLeftPosition (210, 170);
    list->closeButtonPressed();
    // After the close the window is fetched again for each check, and the earlier pointer is no
    // longer used.
    EXPECT_EQ (window->getPluginListWindow(), nullptr);
    EXPECT_TRUE (window.settings.file().getValue ("listWindowPos").isNotEmpty());

    window->showPluginListWindow();
    ASSERT_NE (window->getPluginListWindow(), nullptr);
    EXPECT_EQ (window->getPluginListWindow()->getPosition(), juce::Point<int> (210, 170));
}

// The plug-in's file need not exist, because adding a description to the list does not load it.
// The change to the list is what has to trigger the write.
TEST (PluginListWindow, AChangedListIsWrittenToTheFileAtOnce)
{
    MainWindowHarness window;
    juce::PluginDescription type;
    type.name = "Listed";
    type.pluginFormatName = "VST3";
    type.fileOrIdentifier = "/nowhere/Listed.vst3";
    type.uniqueId = 11;
    window->getKnownPlugins().addType (type);

    // Without waiting for the store's timer.
    const auto file = window.settings.settingsFile();
    ASSERT_TRUE (pumpUntil ([&] { return file.loadFileAsString().contains ("Listed.vst3"); }, 1000));
    // A second properties object parses the file afresh, so the value checked comes from the disk
    // and not from the harness's copy in memory.
    juce::PropertiesFile onDisk (file, makeAppSettingsOptions());
    EXPECT_NE (onDisk.getXmlValue ("pluginList"), nullptr);
}

TEST (PluginListWindow, StoredListIsRestoredAtStart)
{
    juce::KnownPluginList stored;
    juce::PluginDescription type;
    type.name = "Remembered";
    type.pluginFormatName = "VST";
    type.fileOrIdentifier = "/nowhere/Remembered.so";
    stored.addType (type);
    stored.addToBlacklist ("/nowhere/Crashed.so");

    // The callback puts the list into the settings handed to the harness, so that the window finds
    // it there when it starts. The blacklist travels in the same XML as the types, which is why
    // one stored value covers both checks.
    MainWindowHarness window ([&] (juce::PropertiesFile& settings)
                              { settings.setValue ("pluginList", stored.createXml().get()); });
    ASSERT_EQ (window->getKnownPlugins().getNumTypes(), 1);
    EXPECT_EQ (window->getKnownPlugins().getTypes()[0].name, "Remembered");
    EXPECT_TRUE (window->getKnownPlugins().getBlacklistedFiles().contains ("/nowhere/Crashed.so"));
}

// The text must match exactly. The result is null when no such button exists, so callers check it
// before they click.
juce::Button* findButton (juce::Component& parent, const juce::String& text)
{
    return findDescendant<juce::Button> (parent, [&] (juce::Button& b) { return b.getButtonText() == text; });
}

/** A press and release of the left button on a component, through its window's peer. */
void clickOn (juce::Component& target)
{
    // The events go straight to the peer, so no real pointer moves. The peer expects coordinates
    // relative to its own window, hence the conversion from the screen. A failed assertion here
    // returns from this helper only, not from the test that called it.
    auto* peer = target.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto centre = peer->globalToLocal (target.getScreenBounds().getCentre().toFloat());
    const auto time = juce::Time::currentTimeMillis();
    // The first event has the left button down and the second, 10 ms later, has no button, which
    // the peer takes as a press and its release.
    for (auto [buttons, when] : {std::pair (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), time),
                                 std::pair (juce::ModifierKeys(), time + 10)})
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, centre, buttons,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                when);
}

/** Whether a scanner child process runs for a plug-in file of this name. */
bool scannerRunsFor (const juce::String& pluginName)
{
    // Folders that belong to no process, and processes that end during the walk, give no command
    // line; they read as empty text and match nothing.
    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // Files under /proc have no size, so they are read to their end.
        std::ifstream file (entry.getFile().getChildFile ("cmdline").getFullPathName().toStdString(), std::ios::binary);
        std::string commandLine ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        // The kernel separates the arguments with NUL characters. Left in place, the first would
        // end the string after the program's name, and the plug-in's path would not be found.
        std::replace (commandLine.begin(), commandLine.end(), '\0', ' '); // between the arguments
        const juce::String text (commandLine);
        if (text.contains ("tevalon-plugin-scanner") && text.contains (pluginName))
            return true;
    }
    return false;
}

/** Counts turns of the message loop. */
struct Heartbeat : private juce::Timer
{
    // Timer callbacks are delivered by the message loop, so a blocked loop stops the count. At 20
    // ms a beat, a free loop gives about 50 beats in a second; the test below asks for more than
    // 20, which leaves room for a slow machine.
    Heartbeat() { startTimer (20); }
    ~Heartbeat() override { stopTimer(); }
    void timerCallback() override { ++beats; }
    int beats = 0;
};

TEST (PluginListWindow, AScanKeepsTheLoopRunningAndCancelEndsAHangingPluginAtOnce)
{
    // A VST3 plug-in is a bundle, so the fixture is looked for as a folder and copied as one.
    const auto fixture = juce::File (TEVALON_FAULTY_FIXTURE_DIR).getChildFile ("TevalonHang.vst3");
    if (! fixture.isDirectory())
        GTEST_SKIP() << "built without the VST3 fixtures";
    // The temporary folder holds the hanging plug-in alone, so the scan meets no plug-in installed
    // on the machine.
    TemporaryFolder plugins;
    const auto hang = plugins.folder.getChildFile ("TevalonHang.vst3");
    ASSERT_TRUE (fixture.copyDirectoryTo (hang));
    // The folder dialog takes its starting folder from this setting, so the test can press "Scan"
    // without typing a path.
    MainWindowHarness window ([&] (juce::PropertiesFile& settings)
                              { settings.setValue ("lastPluginScanPath_VST3", plugins.folder.getFullPathName()); });
    window->showPluginListWindow();
    auto* view = dynamic_cast<PluginListView*> (window->getPluginListWindow()->getContentComponent());
    ASSERT_NE (view, nullptr);

    // The "Options..." menu's item, carried out as the menu carries it out.
    auto options = view->createOptionsMenu();
    std::function<void()> scanVst3;
    // The iterator also enters sub-menus, so the item is found at any depth. If its text changes,
    // the function stays empty and the assertion after the loop fails.
    for (juce::PopupMenu::MenuItemIterator items (options, true); items.next();)
        if (items.getItem().text == "Scan for new or updated VST3 plug-ins")
            scanVst3 = items.getItem().action;
    ASSERT_TRUE (scanVst3);
    scanVst3();

    // The item's action returns while its dialog is still open, which is why the dialog can be
    // picked up here as the current modal component.
    auto* folders = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (folders, nullptr) << "the folder dialog, with the folder scanned last";
    auto* scan = findButton (*folders, "Scan");
    ASSERT_NE (scan, nullptr);
    clickOn (*scan);
    // Once the child process is seen, the scan has reached the hanging plug-in. The heartbeat is
    // started only after that, so it measures the loop during the hang and not before it.
    ASSERT_TRUE (pumpUntil ([] { return scannerRunsFor ("TevalonHang"); }, 10000));

    Heartbeat heartbeat;
    // The condition is never true, so this runs the message loop for the whole second.
    pumpUntil ([] { return false; }, 1000);
    EXPECT_GT (heartbeat.beats, 20) << "the message loop runs while the plug-in hangs";
    EXPECT_TRUE (view->isScanning());

    // The folder dialog has given way to the progress window, so the modal component has to be
    // fetched again.
    auto* progress = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (progress, nullptr);
    auto* cancel = findButton (*progress, "Cancel");
    ASSERT_NE (cancel, nullptr);
    // The clock starts before the click, so time spent inside the click's own handling counts too;
    // the wait below starts only after it.
    const auto pressed = juce::Time::getMillisecondCounterHiRes();
    clickOn (*cancel);
    // Both conditions are needed: the view could report the end of the scan while the child
    // process was still running.
    EXPECT_TRUE (pumpUntil ([&] { return ! view->isScanning() && ! scannerRunsFor ("TevalonHang"); }, 1000))
        << "Cancel ends the scan and its child within a second";
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - pressed, 1000.0);
    EXPECT_TRUE (window->getKnownPlugins().getBlacklistedFiles().isEmpty()) << "a cancelled scan blames nothing";
}

TEST (PluginListWindow, ExcludedFilesShowWhyAndAFailedScannerIsToldOnce)
{
    MainWindowHarness window;
    window->getKnownPlugins().addToBlacklist ("/plugins/Crasher.vst3");
    // The blacklist entry makes the row, and the scan record holds the reason shown in it. The two
    // are joined by the file's path, so it has to be the same in both calls.
    window->getScanRecord().noteExclusion ("/plugins/Crasher.vst3", "Crashed while it was scanned");
    window->showPluginListWindow();
    auto* view = dynamic_cast<PluginListView*> (window->getPluginListWindow()->getContentComponent());
    ASSERT_NE (view, nullptr);
    EXPECT_FALSE (view->getScannerNotice().isVisible());

    // The row as the table paints it.
    auto& table = view->getTableListBox();
    // The list has no plug-in types, so the one excluded file is the only row, at index 0.
    ASSERT_EQ (table.getNumRows(), 1);
    auto* model = table.getModel();
    ASSERT_NE (model, nullptr);
    const int descriptionColumn = 5, width = 400, height = 20;
    juce::Image row (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (row);
        model->paintCell (g, 0, descriptionColumn, width, height, false);
    }
    // The expected cell is drawn with the same calls a correct cell needs: a bold font of 14
    // pixels (0.7 of the height of 20), in red, in a box starting at x = 4 and 394 wide. A change
    // to how the table paints this column has to be repeated here, since every pixel is compared.
    juce::Image expected (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (expected);
        g.setColour (juce::Colours::red);
        g.setFont (juce::Font ((float) height * 0.7f, juce::Font::bold));
        g.drawFittedText ("Crashed while it was scanned", 4, 0, width - 6, height, juce::Justification::centredLeft, 1,
                          0.9f);
    }
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (row.getPixelAt (x, y) != expected.getPixelAt (x, y))
                ++differing;
    EXPECT_EQ (differing, 0) << "the description column gives the reason";

    // Both failures are recorded before the message loop runs again. The notice must still show
    // the first one, and the text of the second must not be in it.
    window->getScanRecord().noteScannerFailure ("The plug-in scanner /x failed before it reached a plug-in.");
    window->getScanRecord().noteScannerFailure ("A second failure.");
    ASSERT_TRUE (pumpUntil ([&] { return view->getScannerNotice().isVisible(); }, 2000));
    EXPECT_TRUE (view->getScannerNotice().getText().startsWith ("The plug-in scanner /x failed"));
    EXPECT_FALSE (view->getScannerNotice().getText().contains ("second"));
    // The notice needs room of its own, so that it covers no row of the table.
    EXPECT_FALSE (view->getScannerNotice().getBounds().intersects (table.getBounds()));
}

//==============================================================================
// The window manager's minimise that leads here, and real trays, are tested end to end
// (TrayEndToEndTests.cpp); the test display has no tray.
TEST (TrayIcon, HiddenToTheTrayAPressShowsTheWindowAgain)
{
    MainWindowHarness window;
    auto& tray = window->getTrayIcon();
    EXPECT_FALSE (tray.isShown()) << "no icon before the first minimise";
    EXPECT_EQ (tray.iconWindowId(), 0u);
    const auto bounds = window->getBounds();

    // Zero means that no icon has been seen yet, so the first round has nothing to compare with.
    // Later rounds expect the same window ID, which shows that hiding again reuses the icon.
    unsigned long icon = 0;
    for (int press = 0; press < 3; ++press)
    {
        window->hideToTray();
        EXPECT_FALSE (window->isVisible());
        EXPECT_FALSE (window->isMinimised()) << "hidden, not minimised";
        // The window keeps its place on the desktop while it is invisible, so showing it again
        // does not need a new native window.
        EXPECT_TRUE (window->isOnDesktop());
        ASSERT_NE (tray.iconWindowId(), 0u);
        if (icon != 0)
        {
            EXPECT_EQ (tray.iconWindowId(), icon) << "one icon however often the window is minimised";
        }
        icon = tray.iconWindowId();

        for (int stream = 1; stream <= 4; ++stream)
        {
            // A stream may have no device on the test machine, and is then passed over; a device
            // that exists must go on playing while the window is hidden.
            if (auto* device = window->streamDevice (stream).getCurrentAudioDevice())
            {
                EXPECT_TRUE (device->isPlaying()) << "stream " << stream << " keeps playing while hidden";
            }
        }

        // The press arrives through the icon's own connection, read in the message loop. With
        // no tray to take the icon the window would come back by itself too, but only after
        // two seconds: within one, only the press brings it.
        ASSERT_TRUE (sendButtonPress (icon));
        EXPECT_TRUE (pumpUntil ([&] { return window->isVisible(); }, 1000));
        EXPECT_EQ (tray.iconWindowId(), icon) << "the icon stays";
        EXPECT_EQ (window->getBounds(), bounds) << "size and place are kept";
    }
}

TEST (TrayIcon, ATraySlotOfAnyShapeShowsTheIconAtItsSmallerSideOnBlue)
{
    struct Slot
    {
        int width, height;
    };
    // The shapes cover a square, a wide slot, a tall one and a slot one pixel wide. For 40 x 24
    // the icon's side is 24, with 8 blue columns to its left and right; for 16 x 30 the side is
    // 16, with 7 blue rows above and below.
    for (const auto slot : {Slot{22, 22}, Slot{40, 24}, Slot{16, 30}, Slot{1, 22}})
    {
        const auto image = MySystemTrayIconComponent::makeSlotImage (slot.width, slot.height);
        ASSERT_EQ (image.getWidth(), slot.width);
        ASSERT_EQ (image.getHeight(), slot.height);
        const int side = juce::jmin (slot.width, slot.height);
        const auto icon = MySystemTrayIconComponent::makeIconImage (side);
        // Integer division places the icon when the space left over is odd: 1 x 22 leaves 21 rows,
        // so the icon starts at row 10, with 10 blue rows above it and 11 below.
        const int left = (slot.width - side) / 2, top = (slot.height - side) / 2;
        int differing = 0;
        for (int y = 0; y < slot.height; ++y)
            for (int x = 0; x < slot.width; ++x)
            {
                // Each pixel has one right value: inside the square it equals the icon made at
                // that size, and outside it is opaque blue. This catches an icon that is scaled or
                // shifted as well as a gap in the background.
                const bool inIcon = x >= left && x < left + side && y >= top && y < top + side;
                const auto expected = inIcon ? icon.getPixelAt (x - left, y - top) : juce::Colour (0xff0000ff);
                if (image.getPixelAt (x, y) != expected)
                    ++differing;
            }
        EXPECT_EQ (differing, 0) << slot.width << " x " << slot.height;
    }
}

TEST (TrayIcon, IconImageIsWhiteTextOnBlue)
{
    // Called without a size, the function makes its default image of 20 x 20.
    const auto image = MySystemTrayIconComponent::makeIconImage();
    EXPECT_EQ (image.getWidth(), 20);
    EXPECT_EQ (image.getHeight(), 20);
    EXPECT_EQ (image.getFormat(), juce::Image::RGB);
    // Opposite corners are checked because the letters must leave the edge of the image blue.
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xff0000ff));
    EXPECT_EQ (image.getPixelAt (19, 19), juce::Colour (0xff0000ff));

    // Red tells the letters from the background: it is 0 in the blue and 255 in white. The
    // threshold of 200 counts pixels that are mostly white and leaves out the fainter edges of
    // smoothed letters, where half white over blue gives about 128.
    int whiteish = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            if (image.getPixelAt (x, y).getRed() > 200)
                ++whiteish;
    EXPECT_GT (whiteish, 10) << "the letters are drawn";
}
} // namespace
} // namespace tevalon::test
