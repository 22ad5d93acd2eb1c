#pragma once

#include "app/MainHostWindow.h"
#include "app/OscService.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tevalon::test
{
//==============================================================================
// JACK server of the test services

juce::StringArray jackPorts();
bool jackConnect (const juce::String& from, const juce::String& to);
bool jackDisconnect (const juce::String& from, const juce::String& to);

/** The JACK clients whose ports appeared since an earlier port list, sorted by name (the
    server numbers clients of the same name in the order they open). */
juce::StringArray newJackClients (const juce::StringArray& portsBefore);

/** A stereo JACK device of the test itself: a source that writes a constant to its
    outputs, a meter of the loudest sample of its first input, or a sine source (amplitude
    sineLevel, sinePeriod samples a cycle, on both outputs) that records its first input. */
class JackTestDevice : private juce::AudioIODeviceCallback
{
public:
    enum class Role
    {
        source,
        meter,
        sineRecorder
    };

    static constexpr float sineLevel = 0.25f;
    static constexpr int sinePeriod = 128;

    explicit JackTestDevice (Role role);
    ~JackTestDevice() override;

    bool isOpen() const { return clientName.isNotEmpty(); }
    const juce::String& getClientName() const { return clientName; }

    /** Forgets what the meter heard and waits until it has measured this many blocks anew. */
    bool measureBlocks (int count);
    float loudest() const { return peak.load(); }

    /** The over-runs the JACK server has reported to this client so far. */
    int xruns();

    /** A sine recorder's recording of its first input: from now, for at most maxSamples. */
    void startRecording (int maxSamples);
    /** Ends the recording (after the block under way) and hands it over. */
    std::vector<float> stopRecording();

private:
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    const Role role;
    juce::AudioDeviceManager devices;
    juce::String clientName;
    std::atomic<float> peak{0.0f};
    std::atomic<int> blocks{0};
    juce::int64 sinePosition = 0; // audio thread
    std::vector<float> recording; // sized before recordingOn is set
    std::atomic<size_t> recorded{0};
    std::atomic<bool> recordingOn{false};
};

//==============================================================================
// The program run as its own process

/** Makes the atoms of the window manager protocols exist, as a window manager would, so that
    programs started from now on take close requests. */
void internWindowManagerAtoms();

/** Sends a window the close request that a window manager sends for its close button. */
bool sendCloseRequest (unsigned long windowId);

/** Sends a window a press of the first mouse button, as the X server delivers a click. */
bool sendButtonPress (unsigned long windowId);

/** Runs a command and returns its standard output. */
juce::String runTool (const juce::StringArray& arguments);

/** The top-level windows titled "Tevalon" on the display. */
juce::StringArray tevalonWindows();

struct WindowGeometry
{
    int x = -1, y = -1, width = 0, height = 0;
};
WindowGeometry geometryOf (const juce::String& windowId);

/** Tevalon started with a home folder of its own, so it reads and writes the settings there. */
class TevalonProcess
{
public:
    /** With an errors file, the program's standard error goes there instead of the test's. */
    explicit TevalonProcess (const juce::File& homeFolder, const juce::File& errorsFile = {});
    ~TevalonProcess();

    /** Waits for the program's window to appear; false if it did not. Then, unless told
        otherwise, for its four streams' JACK clients, which open after the window shows. */
    bool waitForWindow (bool untilStreamsOpen = true);
    const juce::String& windowId() const { return window; }

    /** Clicks inside the window (so that it takes keys), then presses Ctrl+Q. */
    void pressCtrlQ();
    bool pressCloseButton() { return sendCloseRequest ((unsigned long) window.getLargeIntValue()); }

    /** Drags the first stream's audio input node from its first place (the top middle of
        the column) down to half the panel's height, as a user moves a node. */
    void dragFirstInputNodeDown();

    /** Sends a signal to the program; false when its process is not known. */
    bool sendSignal (int signalNumber);

    bool waitForExit();
    bool isRunning() const { return process.isRunning(); }
    juce::uint32 exitCode() { return process.getExitCode(); }

private:
    juce::ChildProcess process;
    juce::StringArray windowsBefore, jackPortsBefore;
    juce::String window;
};

/** The settings file that a program with this home folder uses. */
/** The program's window as the X server shows it now. */
juce::Image captureWindow (const juce::String& windowId);
/** Whether a pixel is the editor's audio-line green. */
bool isAudioLineGreen (juce::Colour pixel);
/** The centres of the runs of audio-line green along row y, between x0 and x1. */
std::vector<int> greenRunsAlong (const juce::Image& image, int y, int x0, int x1);
void moveInWindow (const juce::String& window, juce::Point<int> p);
/** Opens the pop-up menu of a point of the window with the right button and chooses the
    item at the point of the screen that itemOnScreen gives for the menu's place; false when no
    menu opened. */
bool chooseFromRightClickMenu (const juce::String& window, juce::Point<int> at,
                               const std::function<juce::Point<int> (const WindowGeometry&)>& itemOnScreen);

/** The first plug-in type that the program's format of this name finds in a file, found in this
    process; none when it finds none. */
std::optional<juce::PluginDescription> findPluginType (const juce::String& formatName, const juce::String& file);

juce::File settingsFileIn (const juce::File& homeFolder);
std::unique_ptr<juce::PropertiesFile> readSettings (const juce::File& homeFolder);

/** The stored "y" of the first stream's audio input node (0.1 in a new graph), or -1. */
double storedInputNodeY (const juce::File& homeFolder);

/** A graph element for a stereo stream, with the given connections from the input node's
    channels to the output node's channels. */
std::unique_ptr<juce::XmlElement> graphWithConnections (const std::vector<std::pair<int, int>>& inputToOutput);

/** The "CONNECTION" children of a stored graph. */
int countConnections (const juce::XmlElement& graphElement);

//==============================================================================
// The main window in this process

/** A new empty folder, deleted with everything in it. */
struct TemporaryFolder
{
    TemporaryFolder();
    ~TemporaryFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

/** A settings store in a temporary folder, installed as the program's store while it lives. */
struct TemporarySettings
{
    TemporarySettings();
    ~TemporarySettings();

    juce::PropertiesFile& file() { return *store.getUserSettings(); }
    juce::File settingsFile() { return file().getFile(); }

    TemporaryFolder folder;
    juce::ApplicationProperties store;
};

/** The framework's quit command, standing in for the application object's. */
class QuitCommandStandIn : public juce::ApplicationCommandTarget
{
public:
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& c) override;
    void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo&) override { return true; }
};

/** The main window on settings of its own, with its commands registered; a quit request is
    counted instead of ending the test's message loop. */
struct MainWindowHarness
{
    /** Settings may be filled before the window exists. */
    explicit MainWindowHarness (std::function<void (juce::PropertiesFile&)> prepareSettings = {});
    ~MainWindowHarness();

    MainHostWindow& operator*() { return *window; }
    MainHostWindow* operator->() { return window.get(); }

    TemporarySettings settings;
    QuitCommandStandIn quitCommand;
    juce::ApplicationCommandManager commandManager;
    std::unique_ptr<FourStreams> streams;
    std::unique_ptr<OscService> osc;
    std::unique_ptr<MainHostWindow> window;
    int quitRequests = 0;
};

/** The first descendant of a component of the given type that matches, depth first. */
template <typename Type> Type* findDescendant (juce::Component& parent, const std::function<bool (Type&)>& matches)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<Type*> (child); typed != nullptr && matches (*typed))
            return typed;
        if (auto* found = findDescendant<Type> (*child, matches))
            return found;
    }
    return nullptr;
}

/** Whether every stream of the window runs on a stereo JACK device. */
bool streamsAreStereo (MainHostWindow& window);
} // namespace tevalon::test
