#pragma once

#include "PinComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tevalon
{
class GraphEditorPanel;

/** The box of one graph node on the editor panel: the processor's name, a bar showing the
    node's send amount, and a pin per channel (inputs on top, outputs below). Drag to move,
    Shift-drag to set the send amount, double-click for the editor, right-click for a menu. A
    plug-in running in a process of its own whose child is down is drawn red, with the outcome
    ("crashed", "not responding") under its name. */
class FilterComponent : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr int pinSize = PinComponent::size;

    enum MenuItem
    {
        deleteFilter = 1,
        disconnectAllPins = 2,
        showPluginUI = 3,
        showAllParameters = 4,
        toggleBypass = 5,
        learnBypass = 6,
        forgetBypass = 7,
        learnSendAmount = 8,
        forgetSendAmount = 9,
        runInOwnProcess = 10,
        restartPlugin = 11
    };

    FilterComponent (FilterGraph& graph, NodeId nodeId);
    ~FilterComponent() override;

    /** Size, name, position and (when the channel layout changed) pins, from the node. */
    void refreshFromNode();

    /** The centre of the first pin with this channel and direction, in the panel's coordinates;
        (0, 0) when there is none. */
    juce::Point<float> pinCentre (int channelIndex, bool isInput) const;

    /** Whether the box shows a pin for this channel and direction. A connection may
        outlive its pin: a device that lost channels keeps the links to them. */
    bool hasPin (int channelIndex, bool isInput) const;

    /** Where a line to a pin the box no longer shows ends, in the panel's
        coordinates: the right end of the top edge (inputs) or bottom edge (outputs). */
    juce::Point<float> missingPinPoint (bool isInput) const;

    NodeId getNodeId() const noexcept { return nodeId; }

    /** Whether the box was made for this node object: a graph loaded over another one may hold
        a new node under the same id, and that node needs a new box. */
    bool showsNode (const AudioProcessorGraph::Node* node) const noexcept { return node == shownNode.get(); }
    const juce::OwnedArray<PinComponent>& getPins() const noexcept { return pins; }
    float getSendAmount() const noexcept { return sendAmount; }
    bool showsBypassed() const noexcept { return bypassed; }
    /** The outcome the box shows under the name of a node whose child is down; empty while it
        runs (and for every node in this process). */
    const juce::String& getShownOutcome() const noexcept { return shownOutcome; }

    /** The box's right-click menu; "Bypass" is ticked when the node is bypassed. */
    static juce::PopupMenu createMenu (bool bypassed = false);

    /** That menu with the node's MIDI learn items: "Learn MIDI… (bypass)", "Learn MIDI… (send
        amount)", and "Forget MIDI (…)" for what is bound. */
    juce::PopupMenu createMenuWithMidiLearn() const;

    /** The menu a right-click opens: that one, and for a plug-in's node (not a built-in one)
        "Run in its own process" (ticked when it does) and, while its child is down, "Restart". */
    juce::PopupMenu createNodeMenu() const;

    /** The controllers bound to the node's bypass and send amount, as the box shows them
        ("CC 7, CC 8"); empty when none. */
    const juce::String& getMidiTag() const noexcept { return midiTag; }

    /** Carries out a choice of the box's menu; 0 (dismissed) does nothing. */
    void performMenuItem (int itemId);

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::Point<int> slotCountsOf (const juce::AudioProcessor& processor) const;
    juce::Point<int> boxSizeFor (const juce::AudioProcessor& processor) const;
    void placeAtNodePosition();
    void rebuildPins (const juce::AudioProcessor& processor);
    void layOutPins();
    int pinCentreX (const PinComponent& pin, const juce::AudioProcessor& processor) const;
    void setSendAmountFromDrag (const juce::MouseEvent& e);
    void moveWithDrag (const juce::MouseEvent& e);
    void openWindow (bool genericView);
    juce::String outcomeToShow() const;
    juce::String describeMidiBindings() const;
    GraphEditorPanel* findPanel() const;

    FilterGraph& graph;
    juce::String midiTag;
    const NodeId nodeId;
    // Held, not just compared by address: a new node could take a freed node's address.
    const AudioProcessorGraph::Node::Ptr shownNode;
    int numInputSlotsAtRebuild = 0, numOutputSlotsAtRebuild = 0;
    juce::OwnedArray<PinComponent> pins;
    juce::Point<int> dragOrigin;
    juce::Point<double> positionAtDragStart;
    float sendAmountAtDragStart = 1.0f;
    juce::Font titleFont;
    int numInputSlots = 0, numOutputSlots = 0;
    juce::DropShadowEffect shadow;
    float sendAmount = 1.0f;
    bool bypassed = false;
    juce::String shownOutcome;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterComponent)
};
} // namespace tevalon
