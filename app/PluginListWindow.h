#pragma once

#include "MainHostWindow.h"
#include "PluginScanning.h"

#include <memory>

namespace tevalon
{
/** The framework's plug-in list on the program's crash-protection file and settings (where
    it keeps the last scanned folders), with what the program adds: scans run on a thread of
    their own, so the windows stay responsive and Cancel ends a scan at once; each excluded
    file shows why it was excluded; and a line below the table tells when the scanner program
    failed and plug-ins are scanned inside the program instead. */
class PluginListView : public juce::PluginListComponent, private juce::Timer
{
public:
    static constexpr int noticeHeight = 40;

    PluginListView (juce::AudioPluginFormatManager& formats, juce::KnownPluginList& knownList,
                    std::shared_ptr<PluginScanRecord> record, juce::PropertiesFile& settings);
    ~PluginListView() override;

    /** The line that tells about a failed scanner; hidden while there is nothing to tell. */
    const juce::Label& getScannerNotice() const noexcept { return scannerNotice; }

    void resized() override;

private:
    void timerCallback() override;
    void showScannerFailure (const juce::String& why);

    const std::shared_ptr<PluginScanRecord> scanRecord;
    juce::Label scannerNotice;

    JUCE_DECLARE_NON_COPYABLE (PluginListView)
};

/** "Available Plugins": the plug-in list view, placed where it was last. */
class MainHostWindow::PluginListWindow : public juce::DocumentWindow
{
public:
    static constexpr const char* title = "Available Plugins";

    explicit PluginListWindow (MainHostWindow& owner);
    ~PluginListWindow() override;

    void closeButtonPressed() override;

private:
    MainHostWindow& ownerWindow;

    JUCE_DECLARE_NON_COPYABLE (PluginListWindow)
};
} // namespace tevalon
