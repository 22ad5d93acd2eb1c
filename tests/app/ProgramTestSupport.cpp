#include "ProgramTestSupport.h"
#include "support/LenientXErrors.h"

#include "app/AppSettings.h"
#include "documents/PluginFormats.h"

#include <csignal>

#ifndef TEVALON_PROGRAM
#error "TEVALON_PROGRAM must name the program's binary"
#endif

namespace tevalon::test
{
namespace
{
[[maybe_unused]] const bool xErrorsIgnored = ignoreXErrorsLikeTheProgram();

bool runQuietly (const juce::StringArray& arguments)
{
    juce::ChildProcess tool;
    return tool.start (arguments) && tool.waitForProcessToFinish (10000) && tool.getExitCode() == 0;
}

/** Polls an outside process's state; the condition is checked between message-loop slices. */
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    return pumpUntil (condition, timeoutMs);
}
} // namespace

//==============================================================================
juce::String runTool (const juce::StringArray& arguments)
{
    juce::ChildProcess tool;
    if (! tool.start (arguments, juce::ChildProcess::wantStdOut))
        return {};
    return tool.readAllProcessOutput();
}

juce::StringArray jackPorts()
{
    auto ports = juce::StringArray::fromLines (runTool ({"jack_lsp"}));
    ports.trim();
    ports.removeEmptyStrings();
    return ports;
}

bool jackConnect (const juce::String& from, const juce::String& to)
{
    return runQuietly ({"jack_connect", from, to});
}

bool jackDisconnect (const juce::String& from, const juce::String& to)
{
    return runQuietly ({"jack_disconnect", from, to});
}

juce::StringArray newJackClients (const juce::StringArray& portsBefore)
{
    juce::StringArray clients;
    for (auto& port : jackPorts())
        if (! portsBefore.contains (port))
            clients.addIfNotAlreadyThere (port.upToLastOccurrenceOf (":", false, false));
    clients.sortNatural();
    return clients;
}

//==============================================================================
JackTestDevice::JackTestDevice (Role r) : role (r)
{
    const auto portsBefore = jackPorts();
    devices.initialise (2, 2, nullptr, false);
    devices.setCurrentAudioDeviceType ("JACK", true);
    auto* device = devices.getCurrentAudioDevice();
    if (device == nullptr || device->getTypeName() != "JACK")
        return;

    // The framework's JACK device counts only connected ports and restarts once it has learnt
    // its connections to the server's own ports: wait for that stereo set-up.
    auto isStereo = [device]
    {
        return device->getActiveInputChannels().countNumberOfSetBits() == 2 &&
               device->getActiveOutputChannels().countNumberOfSetBits() == 2;
    };
    if (! pumpUntil (isStereo, 10000))
        return;

    const auto clients = newJackClients (portsBefore);
    if (clients.size() == 1)
        clientName = clients[0];
    devices.addAudioCallback (this);
}

JackTestDevice::~JackTestDevice()
{
    devices.removeAudioCallback (this);
    devices.closeAudioDevice();
}

bool JackTestDevice::measureBlocks (int count)
{
    peak = 0.0f;
    const int start = blocks.load();
    // The first block may have begun before the reset.
    return pumpUntil ([&] { return blocks.load() > start + count; }, 10000);
}

void JackTestDevice::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                       int numOutputs, int numSamples,
                                                       const juce::AudioIODeviceCallbackContext&)
{
    for (int channel = 0; channel < numOutputs; ++channel)
        if (outputs[channel] != nullptr)
            juce::FloatVectorOperations::fill (outputs[channel], role == Role::source ? 0.5f : 0.0f, numSamples);

    if (role == Role::sineRecorder)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto phase = (double) ((sinePosition + i) % sinePeriod) / sinePeriod;
            const auto sample = sineLevel * (float) std::sin (juce::MathConstants<double>::twoPi * phase);
            for (int channel = 0; channel < numOutputs; ++channel)
                if (outputs[channel] != nullptr)
                    outputs[channel][i] = sample;
        }
        sinePosition += numSamples;

        if (recordingOn.load() && numInputs > 0 && inputs[0] != nullptr)
        {
            const size_t start = recorded.load();
            const size_t count = std::min ((size_t) numSamples, recording.size() - start);
            std::copy (inputs[0], inputs[0] + count, recording.begin() + (std::ptrdiff_t) start);
            recorded.store (start + count);
        }
    }

    if (role == Role::meter && numInputs > 0 && inputs[0] != nullptr)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (inputs[0], numSamples);
        const float loudestHere = juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
        if (loudestHere > peak.load())
            peak = loudestHere;
    }
    ++blocks;
}

int JackTestDevice::xruns()
{
    auto* device = devices.getCurrentAudioDevice();
    return device != nullptr ? device->getXRunCount() : 0;
}

void JackTestDevice::startRecording (int maxSamples)
{
    recordingOn = false;
    recording.assign ((size_t) maxSamples, 0.0f);
    recorded = 0;
    recordingOn = true;
}

std::vector<float> JackTestDevice::stopRecording()
{
    recordingOn = false;
    measureBlocks (1); // the block that may have been recording is over
    auto result = std::move (recording);
    result.resize (recorded.load());
    return result;
}

//==============================================================================
juce::StringArray tevalonWindows()
{
    auto windows =
        juce::StringArray::fromLines (runTool ({"xdotool", "search", "--onlyvisible", "--name", "^Tevalon$"}));
    windows.trim();
    windows.removeEmptyStrings();
    return windows;
}

WindowGeometry geometryOf (const juce::String& windowId)
{
    WindowGeometry geometry;
    for (auto& line : juce::StringArray::fromLines (runTool ({"xdotool", "getwindowgeometry", "--shell", windowId})))
    {
        const auto key = line.upToFirstOccurrenceOf ("=", false, false);
        const int value = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
        if (key == "X")
            geometry.x = value;
        if (key == "Y")
            geometry.y = value;
        if (key == "WIDTH")
            geometry.width = value;
        if (key == "HEIGHT")
            geometry.height = value;
    }
    return geometry;
}

namespace
{
// Windows already taken by a running TevalonProcess: another instance started
// later must not mistake them for its own.
juce::StringArray claimedWindows;
} // namespace

TevalonProcess::TevalonProcess (const juce::File& homeFolder, const juce::File& errorsFile)
    : windowsBefore (tevalonWindows()), jackPortsBefore (jackPorts())
{
    internWindowManagerAtoms();
    juce::StringArray command{"env", "HOME=" + homeFolder.getFullPathName()};
    // The shell redirects and then becomes the program, so the process is the program's own.
    if (errorsFile != juce::File())
        command.addArray ({"sh", "-c", "exec \"$0\" 2>\"$1\"", TEVALON_PROGRAM, errorsFile.getFullPathName()});
    else
        command.add (TEVALON_PROGRAM);
    process.start (command, 0);
}

TevalonProcess::~TevalonProcess()
{
    claimedWindows.removeString (window);
    if (process.isRunning())
        process.kill();
}

bool TevalonProcess::waitForWindow (bool untilStreamsOpen)
{
    // The window is made anew when it switches to the native title bar right after it is first
    // shown: take the one that stays put for half a second.
    constexpr juce::uint32 stableMs = 500;
    juce::String lastSeen;
    juce::uint32 seenSince = 0;
    const bool found = waitFor (
        [&]
        {
            juce::String candidateWindow;
            for (auto& candidate : tevalonWindows())
                if (! windowsBefore.contains (candidate) && ! claimedWindows.contains (candidate))
                    candidateWindow = candidate;

            const auto now = juce::Time::getMillisecondCounter();
            if (candidateWindow.isEmpty() || candidateWindow != lastSeen)
                seenSince = now;
            lastSeen = candidateWindow;
            window = (candidateWindow.isNotEmpty() && now - seenSince >= stableMs) ? candidateWindow : juce::String();
            return window.isNotEmpty();
        },
        20000);

    if (! found)
        return false;
    claimedWindows.add (window);
    // The devices open after the window shows, each holding the message loop for a moment
    // (longer while the JACK server still clears away a killed program's clients): input the
    // test sends meanwhile would be read late. Once the four streams' clients are there, the
    // program takes input as a user sees it.
    if (untilStreamsOpen)
        waitFor ([this] { return newJackClients (jackPortsBefore).size() >= 4; }, 20000);
    return true;
}

void TevalonProcess::pressCtrlQ()
{
    // A point inside the first column's panel, away from its nodes.
    runQuietly ({"xdotool", "mousemove", "--window", window, "60", "300", "click", "1"});
    waitFor ([this] { return runTool ({"xdotool", "getwindowfocus"}).trim() == window; }, 5000);
    // A program still busy starting (a device opening) reads the key late, and takes the
    // modifiers as they are by then: Ctrl stays down until the program has gone.
    runQuietly ({"xdotool", "keydown", "ctrl"});
    runQuietly ({"xdotool", "key", "q"});
    waitFor ([this] { return ! process.isRunning(); }, 10000);
    runQuietly ({"xdotool", "keyup", "ctrl"});
}

void TevalonProcess::dragFirstInputNodeDown()
{
    // The node's box is centred a tenth down the panel, below the menu bar.
    runQuietly ({"xdotool", "mousemove", "--window", window, "100", "78", "mousedown", "1"});
    for (int y = 100; y <= 300; y += 40)
    {
        juce::Thread::sleep (30);
        runQuietly ({"xdotool", "mousemove", "--window", window, "100", juce::String (y)});
    }
    juce::Thread::sleep (30);
    runQuietly ({"xdotool", "mouseup", "1"});
}

bool TevalonProcess::sendSignal (int signalNumber)
{
    // The program is started through env, which becomes the program itself.
    const int pid = runTool ({"xdotool", "getwindowpid", window}).trim().getIntValue();
    return pid > 0 && ::kill (pid, signalNumber) == 0;
}

bool TevalonProcess::waitForExit()
{
    return process.waitForProcessToFinish (20000);
}

juce::File settingsFileIn (const juce::File& homeFolder)
{
    return homeFolder.getChildFile ("." + settingsApplicationName())
        .getChildFile (settingsApplicationName() + ".settings");
}

std::unique_ptr<juce::PropertiesFile> readSettings (const juce::File& homeFolder)
{
    return std::make_unique<juce::PropertiesFile> (settingsFileIn (homeFolder), makeAppSettingsOptions());
}

double storedInputNodeY (const juce::File& homeFolder)
{
    if (auto graph = readSettings (homeFolder)->getXmlValue ("Graph1"))
        for (auto* filter : graph->getChildWithTagNameIterator ("FILTER"))
            if (filter->getIntAttribute ("uid") == 1)
                return filter->getDoubleAttribute ("y", -1.0);
    return -1.0;
}

std::unique_ptr<juce::XmlElement> graphWithConnections (const std::vector<std::pair<int, int>>& inputToOutput)
{
    juce::AudioPluginFormatManager formats;
    addPluginFormats (formats);
    FilterGraph graph (formats);
    graph.processor().setPlayConfigDetails (2, 2, 48000.0, 256);
    graph.processor().prepareToPlay (48000.0, 256);
    constexpr NodeId input = 1, output = 2;
    for (auto [from, to] : inputToOutput)
        EXPECT_TRUE (graph.connect ({{input, from}, {output, to}}));
    auto element = graph.toXml();
    graph.clearGraph();
    return element;
}

int countConnections (const juce::XmlElement& graphElement)
{
    int count = 0;
    for (auto* child : graphElement.getChildWithTagNameIterator ("CONNECTION"))
    {
        juce::ignoreUnused (child);
        ++count;
    }
    return count;
}

//==============================================================================
TemporaryFolder::TemporaryFolder() : folder (juce::File::createTempFile ("tevalon-app-test"))
{
    folder.createDirectory();
}

TemporarySettings::TemporarySettings()
{
    store.setStorageParameters (makeAppSettingsOptions (folder.folder));
    installAppSettings (&store);
}

TemporarySettings::~TemporarySettings()
{
    installAppSettings (nullptr);
    store.closeFiles();
}

void QuitCommandStandIn::getAllCommands (juce::Array<juce::CommandID>& c)
{
    c.add (juce::StandardApplicationCommandIDs::quit);
}

void QuitCommandStandIn::getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo& result)
{
    result.setInfo ("Quit", "Quits the application", "Application", 0);
    result.defaultKeypresses.add (juce::KeyPress ('q', juce::ModifierKeys::commandModifier, 0));
}

juce::Image captureWindow (const juce::String& windowId)
{
    const auto file = juce::File::createTempFile (".png");
    runTool ({"import", "-window", windowId, file.getFullPathName()});
    auto image = juce::ImageFileFormat::loadFrom (file);
    file.deleteFile();
    return image;
}

std::vector<int> greenRunsAlong (const juce::Image& image, int y, int x0, int x1)
{
    std::vector<int> centres;
    int runStart = -1;
    for (int x = x0; x <= x1; ++x)
    {
        const auto pixel = x < x1 ? image.getPixelAt (x, y) : juce::Colours::black;
        const bool green = isAudioLineGreen (pixel);
        if (green && runStart < 0)
            runStart = x;
        if (! green && runStart >= 0)
        {
            centres.push_back ((runStart + x - 1) / 2);
            runStart = -1;
        }
    }
    return centres;
}

void moveInWindow (const juce::String& window, juce::Point<int> p)
{
    runTool ({"xdotool", "mousemove", "--window", window, juce::String (p.x), juce::String (p.y)});
}

bool isAudioLineGreen (juce::Colour pixel)
{
    return pixel.getGreen() > 90 && pixel.getRed() < 60 && pixel.getBlue() < 60;
}

bool chooseFromRightClickMenu (const juce::String& window, juce::Point<int> at,
                               const std::function<juce::Point<int> (const WindowGeometry&)>& itemOnScreen)
{
    // The button stays down while the menu opens and is released over the item: a release
    // more than 250 ms after the menu opened chooses the item under the pointer, whereas a
    // quick click may be read late by a busy program and choose the item it opened under.
    moveInWindow (window, at);
    runTool ({"xdotool", "mousedown", "3"});
    juce::String menu;
    const bool opened = pumpUntil (
        [&]
        {
            menu = runTool ({"xdotool", "search", "--onlyvisible", "--name", "^menu$"}).trim();
            return menu.isNotEmpty();
        },
        5000);
    if (opened)
    {
        pumpMessages (400);
        const auto item = itemOnScreen (geometryOf (menu.upToFirstOccurrenceOf ("\n", false, false)));
        runTool ({"xdotool", "mousemove", juce::String (item.x), juce::String (item.y)});
        pumpMessages (200);
    }
    runTool ({"xdotool", "mouseup", "3"});
    return opened;
}

std::optional<juce::PluginDescription> findPluginType (const juce::String& formatName, const juce::String& file)
{
    juce::AudioPluginFormatManager formats;
    addPluginFormats (formats);
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formats.getFormats())
        if (format->getName() == formatName)
            format->findAllTypesForFile (found, file);
    if (found.isEmpty())
        return std::nullopt;
    return *found.getFirst();
}

namespace
{
/** Until the JACK server has let go of every client a program of an earlier test left (a
    killed one's are removed by the server a while after the kill). libjack can deadlock
    closing a new client while the server is still telling it of such removals, and the
    device scan of a window's four streams opens and closes one per stream. */
void waitUntilNoProgramIsOnTheJackServer()
{
    const auto anyProgramPort = []
    {
        for (auto& port : jackPorts())
            if (port.startsWith ("Tevalon"))
                return true;
        return false;
    };
    for (int waited = 0; waited < 10000 && anyProgramPort(); waited += 50)
        juce::Thread::sleep (50);
    juce::Thread::sleep (200); // the removals' notices, which follow the ports' going
}
} // namespace

MainWindowHarness::MainWindowHarness (std::function<void (juce::PropertiesFile&)> prepareSettings)
{
    waitUntilNoProgramIsOnTheJackServer();
    if (prepareSettings)
        prepareSettings (settings.file());
    streams = std::make_unique<FourStreams> (settings.file());
    osc = std::make_unique<OscService> (graphsOf (*streams), settings.file());
    osc->startFromSettings();
    window = std::make_unique<MainHostWindow> (commandManager, settings.file(), *streams);
    window->setOsc (*osc);
    window->onQuitRequested = [this] { ++quitRequests; };
    commandManager.registerAllCommandsForTarget (&quitCommand);
    commandManager.registerAllCommandsForTarget (window.get());
    window->menuItemsChanged();
    // The devices open and the stored graphs load from the message loop once the window shows.
    pumpUntil ([this] { return ! window->isStartingUp(); }, 30000);
}

MainWindowHarness::~MainWindowHarness()
{
    // As the program ends: the window before the streams it shows.
    window.reset();
    osc.reset();
    streams.reset();
}

bool streamsAreStereo (MainHostWindow& window)
{
    for (int stream = 1; stream <= MainHostWindow::numStreams; ++stream)
    {
        auto* device = window.streamDevice (stream).getCurrentAudioDevice();
        if (device == nullptr || device->getActiveInputChannels().countNumberOfSetBits() != 2 ||
            device->getActiveOutputChannels().countNumberOfSetBits() != 2)
            return false;
    }
    return true;
}
} // namespace tevalon::test
