#pragma once

#include "GraphEditorPanel.h"
#include "StreamMeterView.h"
#include "StreamPlayer.h"
#include "TooltipBar.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

namespace tevalon
{
/** One stream's unit in the main window: the stream's graph document, the player that runs
    the graph from the stream's audio device, the graph's editor with a tooltip line, and the
    stream's meters in the label row.
    Everything done to the stream's graph goes through `graph`. */
class GraphDocumentComponent : public juce::Component, private juce::ChangeListener
{
public:
    /** The tooltip line, below the editor panel. */
    static constexpr int tipRowHeight = 20;
    /** At the bottom: the meters, and over their left part the output-device label that the
        four-graph view lays over each column (20 pixels high, 10 above the bottom edge). */
    static constexpr int labelRowHeight = 32;

    /** Binds the graph to the device: from here on the device plays the graph. Both managers
        must outlive the component. */
    GraphDocumentComponent (juce::AudioPluginFormatManager& formatManager, juce::AudioDeviceManager& deviceManager);

    /** Unbinds the device first, so that no audio or MIDI thread reaches the graph while its
        nodes go. */
    ~GraphDocumentComponent() override;

    TooltipBar& getTooltipBar() const noexcept { return *tooltipBar; }
    StreamMeterView& getMeterView() const noexcept { return *meterView; }
    StreamMeter& getMeter() noexcept { return player.getMeter(); }

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Members in the order of construction; destruction undoes it by hand first (see above).
    FilterGraph graph;

private:
    /** The device restarted or changed (a JACK port re-patched, say): the I/O boxes show
        the channels that exist now; connections to the others stay, dimmed. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::AudioDeviceManager& deviceManager;
    StreamPlayer player;

public:
    std::unique_ptr<GraphEditorPanel> graphPanel;

private:
    std::unique_ptr<TooltipBar> tooltipBar;
    std::unique_ptr<StreamMeterView> meterView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphDocumentComponent)
};
} // namespace tevalon
