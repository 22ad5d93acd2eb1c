#pragma once

#include "CommandLine.h"
#include "FourStreams.h"
#include "MainHostWindow.h"
#include "OscService.h"
#include "QuitSignals.h"
#include "SettingsLock.h"
#include "TevalonVersion.h"

#include <memory>
#include <optional>

namespace tevalon
{
/** The application object: brings the settings, the four streams and the main window up in
    that order, and stores the graphs, tears the window and the streams down and writes the
    settings on the way out. A termination signal takes the same way out as the "Quit" command.

    Started with --headless it is the same application without its window: the streams play
    from the settings, one line a stream tells what each plays, and nothing of the framework's
    desktop is touched (no command manager, no look-and-feel, no fonts), so that no X display
    is needed. */
class PluginHostApp : public juce::JUCEApplication
{
public:
    static constexpr const char* applicationName = "Tevalon";

    PluginHostApp() = default;

    const juce::String getApplicationName() override { return applicationName; }
    const juce::String getApplicationVersion() override { return projectVersion; }
    // A second program on the same settings is refused by the settings lock, not here.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    /** The window's commands; none in the headless program, whose framework has no desktop. */
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    std::unique_ptr<juce::ApplicationProperties> appProperties;

    /** The OSC port the command line asked for, if it did. */
    std::optional<int> requestedOscPort() const { return request.oscPort; }
    bool isHeadless() const noexcept { return request.headless; }

private:
    bool takeSettingsLock (juce::PropertiesFile& settings);
    void openWindow (juce::PropertiesFile& settings);
    void startHeadless();
    void startOsc (juce::PropertiesFile& settings);

    commandline::Request request;
    std::unique_ptr<QuitSignals> quitSignals;
    std::unique_ptr<SettingsLock> settingsLock;
    std::unique_ptr<FourStreams> fourStreams;
    std::unique_ptr<OscService> osc;
    std::unique_ptr<MainHostWindow> mainWindow;
};

/** The running application's command manager (the windowed program's). */
juce::ApplicationCommandManager& getAppCommandManager();

/** The line the headless program prints for a stream once its graph is complete: its device
    type and devices, rate, block size and number of nodes. */
juce::String describeStream (FourStreams& streams, int stream);
} // namespace tevalon
