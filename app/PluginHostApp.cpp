#include "PluginHostApp.h"

#include "AppSettings.h"

namespace tevalon
{
void PluginHostApp::initialise (const juce::String&)
{
    // First of all: a signal during the start is taken up once the message loop runs.
    quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });

    appProperties = std::make_unique<juce::ApplicationProperties>();
    appProperties->setStorageParameters (makeAppSettingsOptions());
    installAppSettings (appProperties.get());

    mainWindow = std::make_unique<MainHostWindow> (commandManager, *appProperties->getUserSettings());
    mainWindow->setUsingNativeTitleBar (true);

    commandManager.registerAllCommandsForTarget (this);
    commandManager.registerAllCommandsForTarget (mainWindow.get());
    mainWindow->menuItemsChanged();
}

void PluginHostApp::shutdown()
{
    mainWindow.reset();
    appProperties->closeFiles();
    installAppSettings (nullptr);
    appProperties.reset();
    // Until here a signal finds the quit already under way and changes nothing.
    quitSignals.reset();
}

void PluginHostApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->saveGraphsAndQuit();
    else
        quit();
}

juce::ApplicationCommandManager& getAppCommandManager()
{
    return dynamic_cast<PluginHostApp&> (*juce::JUCEApplication::getInstance()).commandManager;
}
} // namespace tevalon
