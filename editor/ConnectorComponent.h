#pragma once

#include "documents/FilterGraph.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace tevalon
{
class GraphEditorPanel;

/** The line of one connection: a curve from the source's output pin down into the
    destination's input pin, with an arrowhead. The same class draws the loose line of a
    connection gesture. Dragging a line by its middle frees its nearer end, which re-routes
    the connection or, dropped on empty space, removes it. A right-click offers "Gain…" and
    "Delete connection"; a gain other than 0 dB is written at the line's middle. */
class ConnectorComponent : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** Presses this close to an end fall through to the pin beneath. */
    static constexpr float endClearance = 7.0f;

    enum MenuItem
    {
        editGain = 1,
        deleteConnection = 2,
        learnGain = 3,
        forgetGain = 4
    };

    /** The line's right-click menu. */
    static juce::PopupMenu createMenu();
    /** That menu with "Learn MIDI…" for the gain, and "Forget MIDI" when it is bound. */
    juce::PopupMenu createMenuWithMidiLearn() const;
    /** Carries out a choice of that menu (0, dismissed, does nothing); the gain editor opens
        at a point in the panel's coordinates. */
    void performMenuItem (int itemId, juce::Point<int> pointInPanel);

    explicit ConnectorComponent (FilterGraph& graph);

    void setSourceEnd (NodeChannel source);
    void setDestinationEnd (NodeChannel destination);

    /** Refits the line when either end moved since the last layout. */
    void refreshGeometry();
    void fitToEnds();

    /** The two end points in the panel's coordinates: the pins' centres, or, for an end
        without a box, where a gesture last put it. */
    std::pair<juce::Point<float>, juce::Point<float>> endPoints() const;

    /** True when an end's box shows no pin for its channel (a device lost it): the line
        then ends at the box's edge and is drawn dimmed until the pin returns. */
    bool reachesMissingPin() const;

    void setLastSourcePosition (juce::Point<float> p) noexcept { lastSourcePosition = p; }
    void setLastDestinationPosition (juce::Point<float> p) noexcept { lastDestinationPosition = p; }
    juce::Point<float> getLastSourcePosition() const noexcept { return lastSourcePosition; }
    juce::Point<float> getLastDestinationPosition() const noexcept { return lastDestinationPosition; }

    const Connection& getConnection() const noexcept { return connection; }
    const juce::Path& getLinePath() const noexcept { return linePath; }
    /** The gain written at the line's middle; empty at 0 dB. */
    const juce::String& getGainText() const noexcept { return gainText; }
    /** The controller bound to the gain ("CC 7"), shown under the gain; empty when none. */
    const juce::String& getMidiTag() const noexcept { return midiTag; }
    /** Where that text is drawn, in the line's own coordinates. */
    juce::Rectangle<float> gainTextArea() const;
    juce::Rectangle<float> midiTagArea() const;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    GraphEditorPanel* findPanel() const;
    void startDraggingLooseEnd (const juce::MouseEvent& e);
    juce::String describeGain() const;

    Connection connection;
    FilterGraph& graph;
    juce::Point<float> lastSourcePosition, lastDestinationPosition;
    juce::Path linePath, hitPath;
    juce::String gainText, midiTag;
    juce::Point<float> middle; // of the curve, in the panel's coordinates
    bool beingDragged = false;
    bool dimmed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConnectorComponent)
};
} // namespace tevalon
