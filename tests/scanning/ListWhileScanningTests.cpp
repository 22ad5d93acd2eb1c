// The known plug-in list shared by the scanning thread and the message thread: a scan that
// excludes crashing plug-ins while the list's window is open, painted and stored. Run under
// ThreadSanitizer in the sanitizer build, where a change of the list on the scanning thread
// that the message thread could be reading at the same time is reported.
#include "app/PluginListWindow.h"
#include "documents/PluginFormats.h"
#include "support/LenientXErrors.h"
#include "support/MessagePump.h"
#include "support/TemporarySettings.h"

#include <gtest/gtest.h>

#ifndef TEVALON_SCANNER_BINARY
#error "TEVALON_SCANNER_BINARY must name the built tevalon-plugin-scanner"
#endif
#ifndef TEVALON_CRASHING_VST2
#error "TEVALON_CRASHING_VST2 must name the VST2 plug-in that crashes while it is scanned"
#endif

namespace tevalon::test
{
namespace
{
[[maybe_unused]] const bool settingsInTempFolder = useTemporarySettings ("tevalon-scanning-settings");
[[maybe_unused]] const bool xErrorsIgnored = ignoreXErrorsLikeTheProgram();

/** The list view in a window on the screen, as "Available Plugins" shows it. */
struct ListWindow
{
    ListWindow (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& list,
                std::shared_ptr<PluginScanRecord> record, juce::PropertiesFile& settings)
        : window ("Available Plugins", juce::Colours::white, juce::DocumentWindow::closeButton)
    {
        view = new PluginListView (formats, list, std::move (record), settings);
        window.setContentOwned (view, true);
        window.setBounds (60, 60, 600, 500);
        window.setVisible (true);
    }

    juce::DocumentWindow window;
    PluginListView* view = nullptr; // owned by the window
};
} // namespace

TEST (PluginListConcurrency, AScanExcludesCrashingPlugInsWhileTheListWindowIsPaintedAndStored)
{
    auto& settings = *testSettings().getUserSettings();
    const auto folder = juce::File::createTempFile ("tevalon-scanning");
    ASSERT_TRUE (folder.createDirectory());
    // Each crash is an exclusion made while the window is open: a few give the race detector
    // a few chances.
    juce::StringArray crashers;
    for (int i = 1; i <= 3; ++i)
    {
        const auto copy = folder.getChildFile ("TevalonCrash" + juce::String (i) + ".so");
        ASSERT_TRUE (juce::File (TEVALON_CRASHING_VST2).copyFileTo (copy));
        crashers.add (copy.getFullPathName());
    }

    juce::AudioPluginFormatManager formats;
    addPluginFormats (formats);
    juce::AudioPluginFormat* vst = nullptr;
    for (auto* format : formats.getFormats())
        if (format->getName() == "VST")
            vst = format;
    ASSERT_NE (vst, nullptr);
    juce::KnownPluginList list;
    auto record = std::make_shared<PluginScanRecord>();
    useOutOfProcessScanning (list, record, juce::File (TEVALON_SCANNER_BINARY));
    // An exclusion from an earlier scan, so that the window paints a row of the exclusions.
    const juce::String earlier = "/plugins/ExcludedEarlier.so";
    list.addToBlacklist (earlier);
    record->noteExclusion (earlier, crashedReason());

    ListWindow shown (formats, list, record, settings);
    shown.view->scanFor (*vst, crashers);
    ASSERT_TRUE (shown.view->isScanning());

    // Meanwhile the message thread reads the list as the program does: the window paints
    // it, and the main window stores it after every change. It spends most of its time
    // reading between messages, where a change made on another thread meets its reads.
    const auto deadline = juce::Time::getMillisecondCounter() + 120000;
    while (shown.view->isScanning() && juce::Time::getMillisecondCounter() < deadline)
    {
        pumpMessages (1);
        for (int i = 0; i < 10; ++i)
        {
            shown.view->createComponentSnapshot (shown.view->getLocalBounds());
            storeKnownPlugins (list, *record, settings);
        }
    }
    ASSERT_FALSE (shown.view->isScanning()) << "the scan did not end";
    // The scan's report is a dialog of its own.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpMessages (50);

    auto excluded = list.getBlacklistedFiles();
    excluded.sort (false);
    auto expected = crashers;
    expected.add (earlier);
    expected.sort (false);
    EXPECT_EQ (excluded, expected);
    storeKnownPlugins (list, *record, settings);
    const auto stored = settings.getXmlValue (pluginListKey);
    ASSERT_NE (stored, nullptr);
    for (const auto& crasher : crashers)
    {
        EXPECT_EQ (record->exclusionReason (crasher), "Crashed while it was scanned");
        EXPECT_NE (stored->toString().indexOf ("id=\"" + crasher + "\" reason=\"Crashed while it was scanned\""), -1)
            << stored->toString();
    }

    settings.removeValue (pluginListKey);
    crashProtectionFile (settings).deleteFile();
    folder.deleteRecursively();
}
} // namespace tevalon::test
