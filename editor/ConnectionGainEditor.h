#pragma once

#include "documents/FilterGraph.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tevalon
{
/** Gains as the editor shows them: in dB, with -100 dB and below meaning silence. */
namespace gaintext
{
inline constexpr double minimumDb = -100.0, maximumDb = 12.0;

/** The linear gain of a slider position in dB (0 at the minimum). */
float gainFromDb (double db);
/** The slider position of a linear gain, within the slider's range. */
double dbFromGain (float gain);
/** "−6.0 dB", "+3.5 dB", "0.0 dB", "−inf dB". */
juce::String describe (double db);
/** Reads what a user typed ("-6", "−6.0 dB", "-inf"); the minimum when it is no number. */
double parse (const juce::String& text);
} // namespace gaintext

/** The small editor "Gain…" opens on a connection line: a slider from silence to +12 dB with
    a text field in dB. Changes apply while the slider moves; each drag or typed value is one
    step of the graph's history. */
class ConnectionGainEditor : public juce::Component
{
public:
    static constexpr int width = 240, height = 32;

    ConnectionGainEditor (FilterGraph& graph, const Connection& connection);

    const Connection& getConnection() const noexcept { return connection; }
    juce::Slider& getSlider() noexcept { return slider; }

    /** Shows the connection's gain as it is now (after an undo, say), unless being dragged. */
    void refreshFromGraph();

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void applySliderValue();

    FilterGraph& graph;
    const Connection connection;
    juce::Slider slider;
    bool dragging = false;
    float gainAtDragStart = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConnectionGainEditor)
};
} // namespace tevalon
