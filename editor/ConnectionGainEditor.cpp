/*
 * Converts connection gains between linear values, dB slider positions and text, and runs the
 * slider that edits one connection's gain. The graph holds linear gains and the slider dB, so a
 * gain passes through gainFromDb on its way to the graph and dbFromGain on its way back. During a
 * drag each change reaches the graph at once, and the drag's end closes the history step with the
 * gain kept from its start.
 */
#include "ConnectionGainEditor.h"

#include <cmath>

namespace tevalon
{
namespace gaintext
{
namespace
{
const juce::String minusSign = juce::String::charToString ((juce::juce_wchar) 0x2212);
} // namespace

float gainFromDb (double db)
{
    // The power alone would leave 0.00001 at -100 dB, so the minimum maps to a true 0. For
    // comparison, -6 dB gives about 0.501.
    return db <= minimumDb ? 0.0f : (float) std::pow (10.0, db / 20.0);
}

double dbFromGain (float gain)
{
    // The logarithm has no finite value at or below zero.
    if (gain <= 0.0f)
        return minimumDb;
    return juce::jlimit (minimumDb, maximumDb, 20.0 * std::log10 ((double) gain));
}

juce::String describe (double db)
{
    if (db <= minimumDb)
        return minusSign + "inf dB";
    // Rounding comes before the sign is chosen: -0.04 rounds to zero and reads "0.0 dB", without a
    // minus.
    const auto rounded = std::round (db * 10.0) / 10.0;
    const auto magnitude = juce::String (std::abs (rounded), 1);
    if (rounded < 0.0)
        return minusSign + magnitude + " dB";
    return (rounded > 0.0 ? "+" : "") + magnitude + " dB";
}

double parse (const juce::String& text)
{
    const auto cleaned = text.replace (minusSign, "-").trim();
    if (cleaned.containsIgnoreCase ("inf"))
        return minimumDb;
    const auto number = cleaned.upToFirstOccurrenceOf ("dB", false, true).trim();
    // Text without digits would convert to 0, which is unity gain rather than silence.
    if (! number.containsAnyOf ("0123456789"))
        return minimumDb;
    return juce::jlimit (minimumDb, maximumDb, number.getDoubleValue());
}
} // namespace gaintext

//==============================================================================
ConnectionGainEditor::ConnectionGainEditor (FilterGraph& g, const Connection& c) : graph (g), connection (c)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 70, height - 8);
    slider.setRange (gaintext::minimumDb, gaintext::maximumDb, 0.1);
    slider.setDoubleClickReturnValue (true, 0.0);
    slider.textFromValueFunction = [] (double db) { return gaintext::describe (db); };
    slider.valueFromTextFunction = [] (const juce::String& text) { return gaintext::parse (text); };

    slider.onDragStart = [this]
    {
        dragging = true;
        gainAtDragStart = graph.connectionGain (connection);
    };
    slider.onValueChange = [this] { applySliderValue(); };
    slider.onDragEnd = [this]
    {
        dragging = false;
        graph.finishConnectionGain (connection, gainAtDragStart);
    };
    addAndMakeVisible (slider);

    refreshFromGraph();
    setSize (width, height);
}

void ConnectionGainEditor::applySliderValue()
{
    const float gain = gaintext::gainFromDb (slider.getValue());
    if (dragging)
    {
        graph.setConnectionGain (connection, gain);
        return;
    }
    // A typed value or a double-click: one step on its own.
    const float before = graph.connectionGain (connection);
    graph.setConnectionGain (connection, gain);
    graph.finishConnectionGain (connection, before);
}

void ConnectionGainEditor::refreshFromGraph()
{
    if (dragging)
        return;
    // Set without notification, so that showing a gain never writes the slider's 0.1 dB rounding
    // back to the graph.
    const float gain = graph.connectionGain (connection);
    // A negative gain (possible in files) acts as unity.
    slider.setValue (gaintext::dbFromGain (gain < 0.0f ? 1.0f : gain), juce::dontSendNotification);
}

void ConnectionGainEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff303030));
    g.setColour (juce::Colour (0xff808080));
    g.drawRect (getLocalBounds());
}

void ConnectionGainEditor::resized()
{
    slider.setBounds (getLocalBounds().reduced (4));
}
} // namespace tevalon
