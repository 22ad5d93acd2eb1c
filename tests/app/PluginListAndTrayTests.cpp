// The plug-in list window and the tray icon, on a main window in this process.
#include "ProgramTestSupport.h"

#include "app/AppSettings.h"

namespace tevalon::test
{
namespace
{
TEST (PluginListWindow, OpensAtItsDefaultPlaceWithTheListComponent)
{
    MainWindowHarness window;
    EXPECT_EQ (window->getPluginListWindow(), nullptr);
    ASSERT_TRUE (window->perform (juce::ApplicationCommandTarget::InvocationInfo (CommandIDs::commandEditPluginList)));

    auto* list = window->getPluginListWindow();
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->getName(), "Available Plugins");
    EXPECT_EQ (list->getPosition(), juce::Point<int> (60, 60));
    EXPECT_TRUE (list->isVisible());
    EXPECT_NE (dynamic_cast<juce::PluginListComponent*> (list->getContentComponent()), nullptr);
    EXPECT_EQ (list->findColour (juce::ResizableWindow::backgroundColourId), juce::Colours::white);
    auto* limits = list->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 300);
    EXPECT_EQ (limits->getMinimumHeight(), 400);
    EXPECT_EQ (limits->getMaximumWidth(), 800);
    EXPECT_EQ (limits->getMaximumHeight(), 1500);
    EXPECT_EQ (list->getMinimiseButton() != nullptr, true);
    EXPECT_EQ (list->getMaximiseButton(), nullptr);

    window->showPluginListWindow();
    EXPECT_EQ (window->getPluginListWindow(), list) << "a second command brings the open window forward";
}

TEST (PluginListWindow, ItsPlaceIsStoredAtClosingAndRestoredAtOpening)
{
    MainWindowHarness window;
    window->showPluginListWindow();
    auto* list = window->getPluginListWindow();
    ASSERT_NE (list, nullptr);
    list->setTopLeftPosition (210, 170);
    list->closeButtonPressed();
    EXPECT_EQ (window->getPluginListWindow(), nullptr);
    EXPECT_TRUE (window.settings.file().getValue ("listWindowPos").isNotEmpty());

    window->showPluginListWindow();
    ASSERT_NE (window->getPluginListWindow(), nullptr);
    EXPECT_EQ (window->getPluginListWindow()->getPosition(), juce::Point<int> (210, 170));
}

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

    MainWindowHarness window ([&] (juce::PropertiesFile& settings)
                              { settings.setValue ("pluginList", stored.createXml().get()); });
    ASSERT_EQ (window->getKnownPlugins().getNumTypes(), 1);
    EXPECT_EQ (window->getKnownPlugins().getTypes()[0].name, "Remembered");
    EXPECT_TRUE (window->getKnownPlugins().getBlacklistedFiles().contains ("/nowhere/Crashed.so"));
}

//==============================================================================
/** Icons shown: the framework puts a tray component on the desktop from its construction, but
    shows it (and asks the tray to dock it) only once it has an image. */
int trayIconsOnDesktop()
{
    int count = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* icon = dynamic_cast<juce::SystemTrayIconComponent*> (desktop.getComponent (i)))
            if (icon->isVisible())
                ++count;
    return count;
}

/** A press and release on the icon, as the windowing system delivers it. */
void pressIcon (juce::Component& icon, juce::ModifierKeys button)
{
    // A tray host would give the icon its size; there is none on the test display.
    icon.setSize (20, 20);
    auto* peer = icon.getPeer();
    ASSERT_NE (peer, nullptr);
    const juce::Point<float> inside (10.0f, 10.0f);
    const auto time = juce::Time::currentTimeMillis();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inside, button,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inside, {},
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            time + 10);
}

TEST (TrayIcon, MinimiseHidesToTheTrayAndAPressShowsTheWindowAgain)
{
    MainWindowHarness window;
    auto& tray = window->getTrayIcon();
    EXPECT_FALSE (tray.isVisible()) << "no icon before the first minimise";
    EXPECT_EQ (trayIconsOnDesktop(), 0);
    const auto bounds = window->getBounds();

    const std::vector<juce::ModifierKeys> presses{juce::ModifierKeys::leftButtonModifier,
                                                  juce::ModifierKeys::rightButtonModifier,
                                                  juce::ModifierKeys::leftButtonModifier};
    for (auto button : presses)
    {
        window->minimiseButtonPressed();
        EXPECT_FALSE (window->isVisible());
        EXPECT_FALSE (window->isMinimised()) << "hidden, not minimised";
        EXPECT_TRUE (window->isOnDesktop());
        EXPECT_EQ (trayIconsOnDesktop(), 1) << "one icon however often the window is minimised";

        for (int stream = 1; stream <= 4; ++stream)
        {
            if (auto* device = window->streamDevice (stream).getCurrentAudioDevice())
            {
                EXPECT_TRUE (device->isPlaying()) << "stream " << stream << " keeps playing while hidden";
            }
        }

        pressIcon (tray, button);
        EXPECT_TRUE (window->isVisible());
        EXPECT_EQ (trayIconsOnDesktop(), 1) << "the icon stays";
        EXPECT_EQ (window->getBounds(), bounds) << "size and place are kept";
    }
}

TEST (TrayIcon, IconImageIsWhiteTextOnBlue)
{
    const auto image = MySystemTrayIconComponent::makeIconImage();
    EXPECT_EQ (image.getWidth(), 20);
    EXPECT_EQ (image.getHeight(), 20);
    EXPECT_EQ (image.getFormat(), juce::Image::RGB);
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xff0000ff));
    EXPECT_EQ (image.getPixelAt (19, 19), juce::Colour (0xff0000ff));

    int whiteish = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            if (image.getPixelAt (x, y).getRed() > 200)
                ++whiteish;
    EXPECT_GT (whiteish, 10) << "the letters are drawn";
}
} // namespace
} // namespace tevalon::test
