#pragma once

#include "GraphEditorPanel.h"
#include "StreamMeterView.h"
#include "TooltipBar.h"
#include "graph/StreamMeter.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

namespace tevalon
{
/** One stream's unit in the main window: the editor of the stream's graph document with a
    tooltip line, and the stream's meters in the label row, where the events of its isolated
    plug-ins show too. The graph, the player that runs it
    from the stream's device and the device belong to the program's streams, which play without
    any window; this only shows them. Everything done to the stream's graph goes through
    `graph`. */
class GraphDocumentComponent : public juce::Component,
                               private juce::ChangeListener,
                               private FilterGraph::IsolationListener
{
public:
    /** The tooltip line, below the editor panel. */
    static constexpr int tipRowHeight = 20;
    /** At the bottom: the meters, and over their left part the output-device label that the
        four-graph view lays over each column (20 pixels high, 10 above the bottom edge). */
    static constexpr int labelRowHeight = 32;

    /** The graph, the meter its player measures into and the device it plays from must outlive
        the component. */
    GraphDocumentComponent (FilterGraph& streamGraph, StreamMeter& streamMeter,
                            juce::AudioDeviceManager& deviceManager);
    ~GraphDocumentComponent() override;

    TooltipBar& getTooltipBar() const noexcept { return *tooltipBar; }
    StreamMeterView& getMeterView() const noexcept { return *meterView; }
    StreamMeter& getMeter() noexcept { return meter; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    FilterGraph& graph;

private:
    /** The device restarted or changed (a JACK port re-patched, say): the I/O boxes show
        the channels that exist now; connections to the others stay, dimmed. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void isolatedNodeChanged (const FilterGraph::IsolationEvent& event) override;

    StreamMeter& meter;
    juce::AudioDeviceManager& deviceManager;

public:
    std::unique_ptr<GraphEditorPanel> graphPanel;

private:
    std::unique_ptr<TooltipBar> tooltipBar;
    std::unique_ptr<StreamMeterView> meterView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphDocumentComponent)
};
} // namespace tevalon
