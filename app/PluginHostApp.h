#pragma once

#include "MainHostWindow.h"
#include "TevalonVersion.h"

#include <memory>

namespace tevalon
{
/** The application object: brings the settings, the main window and the commands up in that
    order, and stores the graphs, tears the window down and writes the settings on the way out. */
class PluginHostApp : public juce::JUCEApplication
{
public:
    static constexpr const char* applicationName = "Tevalon";

    PluginHostApp() = default;

    const juce::String getApplicationName() override { return applicationName; }
    const juce::String getApplicationVersion() override { return projectVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    juce::ApplicationCommandManager commandManager;
    std::unique_ptr<juce::ApplicationProperties> appProperties;

private:
    std::unique_ptr<MainHostWindow> mainWindow;
};

/** The running application's command manager. */
juce::ApplicationCommandManager& getAppCommandManager();
} // namespace tevalon
