#include "FourStreams.h"

#include "documents/GraphReader.h"
#include "documents/PluginFormats.h"

#include <iostream>

namespace tevalon
{
namespace
{
const juce::String allMidiInputs;
} // namespace

void FourStreams::IsolationLog::isolatedNodeChanged (const FilterGraph::IsolationEvent& event)
{
    std::cerr << "Tevalon: stream " << stream << ": " << event.line << std::endl;
}

FourStreams::PlayingStream::PlayingStream (juce::AudioPluginFormatManager& formats, juce::AudioDeviceManager& devices,
                                           int stream)
    : deviceManager (devices), graph (formats), isolationLog (stream)
{
    graph.addIsolationListener (&isolationLog);
    player.setProcessor (&graph.processor());
    // A manager whose devices deliver MIDI within their callback (a stream's JACK port).
    player.setDeviceMidiSource (dynamic_cast<DeviceMidiSource*> (&devices));
    // Last, so that the device threads reach the graph only once everything is in place.
    deviceManager.addAudioCallback (&player);
    deviceManager.addMidiInputDeviceCallback (allMidiInputs, &player.getMidiMessageCollector());
}

FourStreams::PlayingStream::~PlayingStream()
{
    // No audio or MIDI thread reaches the graph while its nodes go.
    deviceManager.removeAudioCallback (&player);
    deviceManager.removeMidiInputDeviceCallback (allMidiInputs, &player.getMidiMessageCollector());
    player.setProcessor (nullptr);
    graph.clearGraph();
    graph.removeIsolationListener (&isolationLog);
}

//==============================================================================
FourStreams::FourStreams (juce::PropertiesFile& settings) : settingsFile (settings)
{
    addPluginFormats (pluginFormats);
    for (int stream = 1; stream <= numStreams; ++stream)
    {
        devices (stream).setStream (stream);
        playing[indexOf (stream)] = std::make_unique<PlayingStream> (pluginFormats, devices (stream), stream);
    }
    autosave = std::make_unique<GraphAutosave> (graphs(), settingsFile);

    isolateNewPlugins = settingsFile.getBoolValue (isolateNewPluginsKey, false);
    for (auto& stream : playing)
        stream->graph.setIsolateNewPlugins (isolateNewPlugins);
}

FourStreams::~FourStreams()
{
    // A graph still loading is left as it stands: it is not stored.
    startUp.cancel();
    autosave.reset();
    for (auto stream = playing.rbegin(); stream != playing.rend(); ++stream)
        stream->reset();
}

size_t FourStreams::indexOf (int stream)
{
    jassert (stream >= 1 && stream <= numStreams);
    return (size_t) juce::jlimit (1, numStreams, stream) - 1;
}

streams::StreamDeviceManager& FourStreams::devices (int stream)
{
    return streamDevices[indexOf (stream)];
}

FilterGraph& FourStreams::graph (int stream)
{
    return playing[indexOf (stream)]->graph;
}

StreamPlayer& FourStreams::player (int stream)
{
    return playing[indexOf (stream)]->player;
}

fourgraphs::Graphs FourStreams::graphs()
{
    fourgraphs::Graphs all{};
    for (int stream = 1; stream <= numStreams; ++stream)
        all[indexOf (stream)] = &graph (stream);
    return all;
}

void FourStreams::setIsolateNewPlugins (bool shouldIsolate)
{
    isolateNewPlugins = shouldIsolate;
    settingsFile.setValue (isolateNewPluginsKey, shouldIsolate);
    for (auto& stream : playing)
        stream->graph.setIsolateNewPlugins (shouldIsolate);
}

void FourStreams::tell (const std::function<void (int)>& callback, int stream) const
{
    if (callback)
        callback (stream);
}

//==============================================================================
namespace
{
/** A stored graph on its way into its stream's graph, a node per step. */
struct GraphLoading
{
    int stream;
    std::unique_ptr<juce::XmlElement> element;
    std::unique_ptr<FilterGraph::PiecewiseLoad> load;
};
} // namespace

void FourStreams::start()
{
    // Which streams have a graph to load is known before any device opens, so that a stream
    // without one counts as complete once its device opens.
    auto loads = std::make_shared<std::vector<GraphLoading>>();
    for (int stream = 1; stream <= numStreams; ++stream)
    {
        auto reading = graphreader::parse (settingsFile.getValue (streams::graphKey (stream)));
        if (reading.element == nullptr)
            continue;
        // Until its graph is complete a stream plays what it played before (nothing) and
        // keeps its stored graph as it is.
        tell (onGraphLoading, stream);
        graphLoading[indexOf (stream)] = true;
        autosave->setLoading (stream, true);
        auto load = std::make_unique<FilterGraph::PiecewiseLoad> (graph (stream), *reading.element);
        loads->push_back ({stream, std::move (reading.element), std::move (load)});
    }

    // Whatever shows the streams shows first: the devices open and the graphs load from the
    // message loop, a device or a plug-in at a time, so that a window paints and its menus
    // open in between, and a quit signal is taken up.
    for (int stream = 1; stream <= numStreams; ++stream)
        startUp.add (
            [this, stream]
            {
                streams::initialiseDevice (devices (stream), stream, settingsFile);
                tell (onDeviceOpened, stream);
                if (! graphLoading[indexOf (stream)])
                    tell (onGraphLoaded, stream);
                return false;
            });

    // The formats make themselves on first use (the LV2 format reads every installed bundle):
    // that is done here, after the window shows and before the stored graphs need them.
    startUp.add (
        [this]
        {
            for (auto* format : pluginFormats.getFormats())
                format->getDefaultLocationsToSearch();
            return false;
        });

    if (loads->empty())
        return;

    // The stored graphs load side by side, a node of each in turn, so that a small graph
    // plays at once beside a large one.
    startUp.add (
        [this, loads, next = size_t{0}]() mutable
        {
            next %= loads->size();
            auto& loading = (*loads)[next];
            if (loading.load->step())
            {
                ++next;
                return true;
            }
            const int stream = loading.stream;
            loads->erase (loads->begin() + (std::ptrdiff_t) next);
            graphLoading[indexOf (stream)] = false;
            autosave->setLoading (stream, false);
            tell (onGraphLoaded, stream);
            return ! loads->empty();
        });
}
} // namespace tevalon
