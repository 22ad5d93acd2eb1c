// The known plug-in list shared by the scanning thread and the message thread: a scan that
// excludes a crashing plug-in while the list's window is open, painted and stored. Run under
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

// The framework's scan dialog shows the name of the file being scanned, which its scanning
// thread writes and its timer reads without a lock. That race is the framework's own and
// this test leaves it alone; the message-thread side is only ever the dialog's timer.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:juce::PluginListComponent::Scanner::timerCallback\n";
}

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

TEST (PluginListConcurrency, AScanExcludesACrashingPlugInWhileTheListWindowIsPaintedAndStored)
{
    auto& settings = *testSettings().getUserSettings();
    const auto folder = juce::File::createTempFile ("tevalon-scanning");
    ASSERT_TRUE (folder.createDirectory());
    const auto crasher = folder.getChildFile ("TevalonCrash.so");
    ASSERT_TRUE (juce::File (TEVALON_CRASHING_VST2).copyFileTo (crasher));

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
    shown.view->scanFor (*vst, {crasher.getFullPathName()});
    ASSERT_TRUE (shown.view->isScanning());

    // Meanwhile the message thread reads the list as the program does: the window paints
    // it, and the main window stores it after every change.
    const auto deadline = juce::Time::getMillisecondCounter() + 120000;
    while (shown.view->isScanning() && juce::Time::getMillisecondCounter() < deadline)
    {
        pumpMessages (5);
        shown.view->createComponentSnapshot (shown.view->getLocalBounds());
        storeKnownPlugins (list, *record, settings);
    }
    ASSERT_FALSE (shown.view->isScanning()) << "the scan did not end";
    // The scan's report is a dialog of its own.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpMessages (50);

    EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray (earlier, crasher.getFullPathName()));
    EXPECT_EQ (record->exclusionReason (crasher.getFullPathName()), "Crashed while it was scanned");
    storeKnownPlugins (list, *record, settings);
    const auto stored = settings.getXmlValue (pluginListKey);
    ASSERT_NE (stored, nullptr);
    EXPECT_NE (
        stored->toString().indexOf ("id=\"" + crasher.getFullPathName() + "\" reason=\"Crashed while it was scanned\""),
        -1)
        << stored->toString();

    settings.removeValue (pluginListKey);
    crashProtectionFile (settings).deleteFile();
    folder.deleteRecursively();
}
} // namespace tevalon::test
