#pragma once

#include "AudioStreams.h"
#include "GraphAutosave.h"
#include "StartUpSteps.h"
#include "control/MidiLearn.h"
#include "documents/FourGraphDocument.h"
#include "editor/DeviceMidiSource.h"
#include "editor/StreamPlayer.h"

#include <array>
#include <functional>
#include <memory>

namespace tevalon
{
/** What the four streams need to play, and nothing that shows: each stream's device manager,
    the plug-in formats, each stream's graph document and the player that runs it from the
    stream's device, the autosave of the graphs into the settings, the start that opens the
    devices and loads the stored graphs, and the setting whether new plug-ins run in a process
    of their own. The events of isolated plug-ins (a crash, a hang, a restart) go to standard
    error, a line each. The main window shows it; the headless program runs it alone, without
    any window. Message thread. */
class FourStreams
{
public:
    static constexpr int numStreams = streams::numStreams;
    static constexpr const char* isolateNewPluginsKey = "isolateNewPlugins";

    /** The settings file must outlive this object. Nothing opens until start(). */
    explicit FourStreams (juce::PropertiesFile& settings);

    /** Drops a start still under way (a graph still loading is not stored), then unbinds every
        player from its device before its graph goes, and closes the devices last. */
    ~FourStreams();

    /** Queues the start, which runs from the message loop a step per turn: each stream's device
        opens from its stored state, the formats make themselves, and the stored graphs load
        side by side, a node of each in turn, so that a stream plays once its own graph is
        complete. Until then the autosave leaves the stream's stored graph as it is. */
    void start();

    bool isStartingUp() const noexcept { return startUp.isRunning(); }

    /** Completes the start here and now: for an action that needs every stream whole. */
    void finishStartUp() { startUp.finishNow(); }

    /** Told as the start goes, each with the stream's number: its device has opened (or failed
        to); its stored graph is about to load (told during start(), before any step runs); its
        graph is complete (its stored graph loaded, or, with none stored, its device opened). */
    std::function<void (int)> onDeviceOpened, onGraphLoading, onGraphLoaded;

    /** Whether plug-ins added from now on run in a process of their own, in every stream (off
        unless the settings say otherwise); the change is stored at once. */
    bool getIsolateNewPlugins() const noexcept { return isolateNewPlugins; }
    void setIsolateNewPlugins (bool shouldIsolate);

    /** Stores the four graphs in the settings (but those still loading), as the quit does. */
    void storeGraphs() { autosave->storeAllGraphs(); }

    streams::StreamDeviceManager& devices (int stream);
    FilterGraph& graph (int stream);
    StreamPlayer& player (int stream);
    fourgraphs::Graphs graphs();
    juce::AudioPluginFormatManager& formats() noexcept { return pluginFormats; }
    GraphAutosave& getAutosave() noexcept { return *autosave; }

private:
    /** The log's line of an isolated plug-in's event: "Tevalon: stream 2: Plug-in ...". */
    struct IsolationLog final : FilterGraph::IsolationListener
    {
        explicit IsolationLog (int s) : stream (s) {}
        void isolatedNodeChanged (const FilterGraph::IsolationEvent& event) override;
        const int stream;
    };

    /** One stream's graph, played from its device from construction to destruction. */
    struct PlayingStream
    {
        PlayingStream (juce::AudioPluginFormatManager& formats, juce::AudioDeviceManager& devices, int stream);
        ~PlayingStream();

        juce::AudioDeviceManager& deviceManager;
        FilterGraph graph;
        StreamPlayer player;
        MidiLearn midiLearn{graph}; // controllers bound to the graph's values
        IsolationLog isolationLog;

        JUCE_DECLARE_NON_COPYABLE (PlayingStream)
    };

    static size_t indexOf (int stream);
    void tell (const std::function<void (int)>& callback, int stream) const;

    juce::PropertiesFile& settingsFile;

    // Torn down in reverse: the start and the autosave go first, then the streams (stream 4
    // first), so that no device thread reaches a graph that is gone, then the formats and the
    // devices.
    std::array<streams::StreamDeviceManager, numStreams> streamDevices;
    juce::AudioPluginFormatManager pluginFormats;
    std::array<std::unique_ptr<PlayingStream>, numStreams> playing;
    std::unique_ptr<GraphAutosave> autosave;
    std::array<bool, numStreams> graphLoading{};
    bool isolateNewPlugins = false;
    StartUpSteps startUp;

    JUCE_DECLARE_NON_COPYABLE (FourStreams)
};
} // namespace tevalon
