#include "PluginHostApp.h"

#include "OscService.h"

#include "AppSettings.h"

#include <cstdio>

namespace tevalon
{
namespace
{
constexpr int exitRefused = 1;

void printLine (std::FILE* stream, const juce::String& line)
{
    std::fputs ((line + "\n").toRawUTF8(), stream);
    // Whoever reads the lines through a pipe sees each as it comes.
    std::fflush (stream);
}
} // namespace

void PluginHostApp::initialise (const juce::String&)
{
    // main() has refused a command line that does not parse.
    [[maybe_unused]] const auto parsed = commandline::parse (getCommandLineParameterArray(), request);
    jassert (parsed.wasOk());

    // First of all: a signal during the start is taken up once the message loop runs.
    quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });

    appProperties = std::make_unique<juce::ApplicationProperties>();
    appProperties->setStorageParameters (makeAppSettingsOptions());
    installAppSettings (appProperties.get());
    auto& settings = *appProperties->getUserSettings();

    if (! takeSettingsLock (settings))
    {
        setApplicationReturnValue (exitRefused);
        quit();
        return;
    }

    // The window's side of the framework first, as it always came: the streams' start-up steps
    // then follow the display's events in the message loop.
    if (! request.headless)
        commandManager = std::make_unique<juce::ApplicationCommandManager>();
    fourStreams = std::make_unique<FourStreams> (settings);
    startOsc (settings);
    if (request.headless)
        startHeadless();
    else
        openWindow (settings);
}

bool PluginHostApp::takeSettingsLock (juce::PropertiesFile& settings)
{
    const auto kind = request.headless ? SettingsLock::Kind::exclusive : SettingsLock::Kind::shared;
    settingsLock = SettingsLock::take (settings.getFile(), kind);
    if (settingsLock != nullptr)
        return true;
    const juce::String holder = request.headless ? "another Tevalon" : "a headless Tevalon";
    printLine (stderr, juce::String (applicationName) + ": " + holder + " is running on the settings " +
                           settings.getFile().getFullPathName() + "; not starting a second one");
    return false;
}

void PluginHostApp::openWindow (juce::PropertiesFile& settings)
{
    mainWindow = std::make_unique<MainHostWindow> (*commandManager, settings, *fourStreams);
    mainWindow->setOsc (*osc);
    mainWindow->setUsingNativeTitleBar (true);

    commandManager->registerAllCommandsForTarget (this);
    commandManager->registerAllCommandsForTarget (mainWindow.get());
    mainWindow->menuItemsChanged();
}

void PluginHostApp::startOsc (juce::PropertiesFile& settings)
{
    osc = std::make_unique<OscService> (graphsOf (*fourStreams), settings);
    if (! request.oscPort)
    {
        osc->startFromSettings();
        return;
    }
    // The command line's port for this run only: the stored settings stay as they are.
    auto values = OscService::readSettings (settings);
    values.enabled = true;
    values.port = *request.oscPort;
    if (! osc->apply (values))
        printLine (stderr, juce::String (applicationName) + ": OSC: " + osc->status());
}

void PluginHostApp::startHeadless()
{
    fourStreams->onGraphLoaded = [this] (int stream) { printLine (stdout, describeStream (*fourStreams, stream)); };
    fourStreams->start();
}

void PluginHostApp::shutdown()
{
    mainWindow.reset();
    osc.reset();
    fourStreams.reset();
    appProperties->closeFiles();
    installAppSettings (nullptr);
    appProperties.reset();
    // Only once the settings are written may another program take them.
    settingsLock.reset();
    commandManager.reset();
    // Until here a signal finds the quit already under way and changes nothing.
    quitSignals.reset();
}

void PluginHostApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
    {
        mainWindow->saveGraphsAndQuit();
        return;
    }
    if (fourStreams != nullptr)
        fourStreams->storeGraphs();
    quit();
}

juce::ApplicationCommandManager& getAppCommandManager()
{
    auto& app = dynamic_cast<PluginHostApp&> (*juce::JUCEApplication::getInstance());
    jassert (app.commandManager != nullptr);
    return *app.commandManager;
}

juce::String describeStream (FourStreams& streams, int stream)
{
    juce::String line;
    line << "stream " << stream << ": ";
    auto& devices = streams.devices (stream);
    if (auto* device = devices.getCurrentAudioDevice())
    {
        const auto setup = devices.getAudioDeviceSetup();
        line << device->getTypeName() << ", in \"" << setup.inputDeviceName << "\", out \"" << setup.outputDeviceName
             << "\", " << juce::String (device->getCurrentSampleRate(), 0) << " Hz, "
             << device->getCurrentBufferSizeSamples() << " samples a block, ";
    }
    else
        line << "no audio device, ";
    const int nodes = streams.graph (stream).engine().getNumNodes();
    line << nodes << (nodes == 1 ? " node" : " nodes");
    return line;
}
} // namespace tevalon
