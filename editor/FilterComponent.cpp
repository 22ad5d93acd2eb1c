/*
 * Shows one node of the filter graph as a box with pins, and turns mouse and menu actions on it
 * into calls on the graph. The graph holds the real state; the box keeps copies of send amount,
 * bypass, MIDI tag and child outcome, so that refreshFromNode can tell when a repaint is due. That
 * refresh counts slots first, then sizes and places the box, then rebuilds pins, because each step
 * uses the one before. Drags write to the graph as they go, and mouseUp closes them as history
 * steps using the values mouseDown saved.
 */
#include "FilterComponent.h"

#include "GraphEditorPanel.h"
#include "MidiLearnMenu.h"
#include "PluginWindow.h"

#include "isolation/IsolatedPluginInstance.h"

#include <cmath>

namespace tevalon
{
namespace
{
constexpr juce::uint32 sendBarColour = 0xff008000;
constexpr juce::uint32 titleColour = 0xffffffff;
constexpr juce::uint32 outlineColour = 0xff808080;
constexpr juce::uint32 shadowColour = 0x80000000;
constexpr juce::uint32 childDownColour = 0xffc02020;
constexpr float bypassedAlpha = 0.4f;
constexpr const char* bypassedText = "bypassed";

constexpr int minimumWidth = 100;
// A box gets one slot more than its fuller pin row, so the pins of a single bus sit at least 20
// pixels apart.
constexpr int widthPerSlot = 20;
// Beyond this width a title no longer widens the box but makes it taller.
constexpr int widestTitle = 300;
// Matches the 8 pixels that paint leaves on either side of the title.
constexpr int titleMargin = 16;
constexpr int shortBoxHeight = 60;
constexpr int tallBoxHeight = 100;
} // namespace

FilterComponent::FilterComponent (FilterGraph& g, NodeId id)
    : graph (g), nodeId (id), shownNode (g.findNode (id)), titleFont (13.0f, juce::Font::bold)
{
    shadow.setShadowProperties (juce::DropShadow (juce::Colour (shadowColour), 3, {0, 1}));
    setComponentEffect (&shadow);

    // Caching the state here means the first refresh repaints for these values only if they have
    // changed since.
    sendAmount = graph.sendAmountOf (nodeId);
    bypassed = graph.isBypassed (nodeId);
    midiTag = describeMidiBindings();
    shownOutcome = outcomeToShow();

    // A provisional size; refreshFromNode replaces it with one that fits the processor's pins and
    // name.
    setSize (150, 60);
}

FilterComponent::~FilterComponent()
{
    // The base class keeps a bare pointer to the shadow and is destroyed after this class's
    // members, so the pointer must go first.
    setComponentEffect (nullptr);
}

GraphEditorPanel* FilterComponent::findPanel() const
{
    return findParentComponentOfClass<GraphEditorPanel>();
}

//==============================================================================
void FilterComponent::refreshFromNode()
{
    // The node may have left the graph while the box still exists; the box then keeps its last
    // look.
    auto node = graph.findNode (nodeId);
    auto* processor = node != nullptr ? node->getProcessor() : nullptr;
    if (processor == nullptr)
        return;

    // Must come before the sizing: boxSizeFor reads these counts, and setSize can lead through
    // resized to layOutPins, which reads them too.
    const auto slots = slotCountsOf (*processor);
    numInputSlots = slots.x;
    numOutputSlots = slots.y;

    const auto boxSize = boxSizeFor (*processor);
    setSize (boxSize.x, boxSize.y);
    setName (processor->getName());
    // Follows setSize because the node's position is that of the box's centre, so the top left
    // corner depends on the size.
    placeAtNodePosition();

    // Undo and redo change these behind the box's back.
    const auto amount = juce::jlimit (0.0f, 1.0f, graph.sendAmountOf (nodeId));
    const bool isBypassed = graph.isBypassed (nodeId);
    const auto tag = describeMidiBindings();
    const auto outcome = outcomeToShow();
    if (amount != sendAmount || isBypassed != bypassed || tag != midiTag || outcome != shownOutcome)
    {
        sendAmount = amount;
        bypassed = isBypassed;
        midiTag = tag;
        shownOutcome = outcome;
        repaint();
    }

    // Compared with the counts at the last rebuild, not the last refresh, so pins stay the same
    // objects while the counts hold. A plain change of size only moves them.
    if (numInputSlots != numInputSlotsAtRebuild || numOutputSlots != numOutputSlotsAtRebuild)
    {
        numInputSlotsAtRebuild = numInputSlots;
        numOutputSlotsAtRebuild = numOutputSlots;
        rebuildPins (*processor);
    }
}

// An empty text stands both for a plug-in that runs in this process and for a child that is
// running; paint takes any other text as a child that is down.
juce::String FilterComponent::outcomeToShow() const
{
    auto* isolated = graph.isolatedPlugin (nodeId);
    return isolated != nullptr && isolated->getOutcome() != ChildOutcome::running ? isolated->outcomeText()
                                                                                  : juce::String();
}

// Returns the input slots in x and the output slots in y. MIDI takes one slot of its row, so a
// stereo effect that accepts MIDI but produces none gives {3, 2}.
juce::Point<int> FilterComponent::slotCountsOf (const juce::AudioProcessor& processor) const
{
    return {processor.getTotalNumInputChannels() + (processor.acceptsMidi() ? 1 : 0),
            processor.getTotalNumOutputChannels() + (processor.producesMidi() ? 1 : 0)};
}

juce::Point<int> FilterComponent::boxSizeFor (const juce::AudioProcessor& processor) const
{
    // With 9 slots in the fuller row this gives (9 + 1) * 20 = 200 pixels; with up to 4 slots the
    // minimum of 100 holds.
    int width = juce::jmax (minimumWidth, (juce::jmax (numInputSlots, numOutputSlots) + 1) * widthPerSlot);

    const int textWidth = (int) std::ceil (titleFont.getStringWidthFloat (processor.getName()));
    // A title 400 pixels wide counts as 300, asking for a width of 316 and the tall box.
    width = juce::jmax (width, juce::jmin (textWidth, widestTitle) + titleMargin);

    // A title too wide for one line gets a second one.
    return {width, textWidth > widestTitle ? tallBoxHeight : shortBoxHeight};
}

void FilterComponent::placeAtNodePosition()
{
    const auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    // Positions are fractions of the parent's size, so boxes keep their relative places when the
    // panel is resized: x = 0.5 in a parent 800 wide puts the centre at 400.
    const auto position = graph.nodePosition (nodeId);
    setCentrePosition (juce::roundToInt (position.x * parent->getWidth()),
                       juce::roundToInt (position.y * parent->getHeight()));
}

void FilterComponent::rebuildPins (const juce::AudioProcessor& processor)
{
    pins.clear();

    auto addPin = [this] (int channel, bool isInput)
    {
        auto* pin = pins.add (new PinComponent (graph, nodeId, channel, isInput));
        addAndMakeVisible (pin);
    };

    for (int channel = 0; channel < processor.getTotalNumInputChannels(); ++channel)
        addPin (channel, true);
    if (processor.acceptsMidi())
        addPin (midiChannel, true);

    for (int channel = 0; channel < processor.getTotalNumOutputChannels(); ++channel)
        addPin (channel, false);
    if (processor.producesMidi())
        addPin (midiChannel, false);

    // Needed even though setSize has just run: resized is called only when the size changes, and
    // at that time these pins did not exist yet.
    layOutPins();
}

void FilterComponent::resized()
{
    layOutPins();
}

void FilterComponent::layOutPins()
{
    auto node = graph.findNode (nodeId);
    auto* processor = node != nullptr ? node->getProcessor() : nullptr;
    if (processor == nullptr)
        return;

    for (auto* pin : pins)
    {
        // Inputs lie along the top edge and outputs along the bottom one, in the strips of pinSize
        // height that the body leaves free.
        const int y = pin->isInputPin() ? 0 : getHeight() - pinSize;
        pin->setBounds (pinCentreX (*pin, *processor) - pinSize / 2, y, pinSize, pinSize);
    }
}

int FilterComponent::pinCentreX (const PinComponent& pin, const juce::AudioProcessor& processor) const
{
    // Pins spread evenly over the width, with an extra half step between buses; MIDI takes
    // the last slot of its row.
    const bool isInput = pin.isInputPin();
    const int totalSlots = isInput ? numInputSlots : numOutputSlots;
    const double busGaps = 0.5 * juce::jmax (0, processor.getBusCount (isInput) - 1);
    const double spaces = totalSlots + busGaps;
    const double position =
        pin.isMidiPin() ? (totalSlots - 1) + busGaps : pin.getChannelIndex() + 0.5 * pin.getBusIndex();

    // Adding 1 to both sides leaves equal margins at the two ends. Two stereo buses give 4 slots
    // and a gap of 0.5, so a width of 220 is split into 5.5 steps of 40 pixels, with pins at 40,
    // 80, 140 and 180.
    return juce::roundToInt (getWidth() * (1.0 + position) / (1.0 + spaces));
}

// The result is in the parent's coordinates. A channel without a pin gives the origin, which looks
// like a real point, so hasPin is the way to tell the two apart.
juce::Point<float> FilterComponent::pinCentre (int channelIndex, bool isInput) const
{
    for (auto* pin : pins)
        if (pin->getChannelIndex() == channelIndex && pin->isInputPin() == isInput)
            return (getPosition() + pin->getPosition() + juce::Point<int> (pin->getWidth() / 2, pin->getHeight() / 2))
                .toFloat();
    return {};
}

bool FilterComponent::hasPin (int channelIndex, bool isInput) const
{
    for (auto* pin : pins)
        if (pin->getChannelIndex() == channelIndex && pin->isInputPin() == isInput)
            return true;
    return false;
}

juce::Point<float> FilterComponent::missingPinPoint (bool isInput) const
{
    const auto bounds = getBounds().toFloat();
    return {bounds.getRight() - (float) pinSize / 2, isInput ? bounds.getY() : bounds.getBottom()};
}

//==============================================================================
bool FilterComponent::hitTest (int x, int y)
{
    // Pins are tested first because they lie in the strips that the body test below rejects.
    for (auto* child : getChildren())
        if (child->getBounds().contains (x, y))
            return true;

    // Above and below the body only the pins take the mouse.
    return x >= 3 && x < getWidth() - 6 && y >= pinSize && y < getHeight() - pinSize;
}

void FilterComponent::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    // A bypassed box is drawn dimmed, with a line under its name saying so.
    const float alpha = bypassed ? bypassedAlpha : 1.0f;
    // A plug-in whose child is down passes its input on: the whole body says so, in red.
    const bool childDown = shownOutcome.isNotEmpty();

    if (childDown)
    {
        g.setColour (juce::Colour (childDownColour));
        g.fillRect (4, pinSize, w - 8, h - 2 * pinSize);
    }
    else
    {
        g.setColour (juce::Colour (sendBarColour).withMultipliedAlpha (alpha));
        // The filled part of the body is the send amount: a box 108 wide at 0.5 has a bar of 50
        // pixels.
        g.fillRect (4, pinSize, (int) ((float) (w - 8) * sendAmount), h - 2 * pinSize);
    }

    auto textArea = juce::Rectangle<int> (8, pinSize + 2, w - 16, h - 2 * pinSize - 4);
    g.setColour (juce::Colour (titleColour).withMultipliedAlpha (childDown ? 1.0f : alpha));
    if (childDown || bypassed)
    {
        // The status line is taken off the bottom of the text area before the name is drawn, so
        // the two never overlap. A bypassed plug-in whose child is down shows both facts on it.
        const auto line = childDown && bypassed ? shownOutcome + ", " + bypassedText
                          : childDown           ? shownOutcome
                                                : juce::String (bypassedText);
        g.setFont (juce::Font (11.0f, childDown ? juce::Font::bold : juce::Font::italic));
        g.drawText (line, textArea.removeFromBottom (13), juce::Justification::centred, false);
    }
    if (midiTag.isNotEmpty())
    {
        // Small, in the body's top right corner, clear of the name.
        g.setFont (juce::Font (9.0f));
        g.drawText (midiTag, juce::Rectangle<int> (6, pinSize + 1, w - 12, 10), juce::Justification::topRight, false);
        textArea.removeFromTop (4);
    }
    g.setFont (titleFont);
    g.drawFittedText (getName(), textArea, juce::Justification::centred, 2);

    g.setColour (juce::Colour (outlineColour).withMultipliedAlpha (alpha));
    g.drawRect (4, pinSize, w - 8, h - 2 * pinSize, 1);
}

//==============================================================================
void FilterComponent::mouseDown (const juce::MouseEvent& e)
{
    // Saved on every press, before it is known whether a drag follows: moveWithDrag measures from
    // the origin, and mouseUp hands the two old values to the graph's history.
    dragOrigin = getScreenPosition();
    positionAtDragStart = graph.nodePosition (nodeId);
    sendAmountAtDragStart = graph.sendAmountOf (nodeId);
    toFront (true);

    // Comes last, since the chosen item may delete the node this box stands for.
    if (e.mods.isPopupMenu())
        performMenuItem (createNodeMenu().show());
}

juce::PopupMenu FilterComponent::createMenuWithMidiLearn() const
{
    auto menu = createMenu (graph.isBypassed (nodeId));
    menu.addSeparator();
    midilearnmenu::addItems (menu, graph, ControlTarget::bypassOf (nodeId), learnBypass, forgetBypass, "bypass");
    midilearnmenu::addItems (menu, graph, ControlTarget::sendAmountOf (nodeId), learnSendAmount, forgetSendAmount,
                             "send amount");
    return menu;
}

juce::String FilterComponent::describeMidiBindings() const
{
    juce::StringArray tags;
    for (const auto& target : {ControlTarget::bypassOf (nodeId), ControlTarget::sendAmountOf (nodeId)})
        tags.add (midilearnmenu::tagOf (graph, target));
    // Without this, a node with just one of the two bound would show a stray comma.
    tags.removeEmptyStrings();
    return tags.joinIntoString (", ");
}

juce::PopupMenu FilterComponent::createNodeMenu() const
{
    auto menu = createMenuWithMidiLearn();
    if (! graph.canIsolate (nodeId))
        return menu;

    menu.addSeparator();
    menu.addItem (runInOwnProcess, "Run in its own process", true, graph.isIsolated (nodeId));
    // Restarting is offered only once the child is no longer running.
    if (graph.isolatedOutcome (nodeId) != ChildOutcome::running)
        menu.addItem (restartPlugin, "Restart");
    return menu;
}

juce::PopupMenu FilterComponent::createMenu (bool isBypassed)
{
    juce::PopupMenu menu;
    menu.addItem (deleteFilter, "Delete this filter");
    menu.addItem (disconnectAllPins, "Disconnect all pins");
    menu.addSeparator();
    menu.addItem (showPluginUI, "Show plugin UI");
    menu.addItem (showAllParameters, "Show all parameters");
    menu.addSeparator();
    menu.addItem (toggleBypass, "Bypass", true, isBypassed);
    return menu;
}

void FilterComponent::performMenuItem (int itemId)
{
    switch (itemId)
    {
        case deleteFilter: graph.deleteNode (nodeId); break;
        case disconnectAllPins: graph.unplugNode (nodeId); break;
        case showPluginUI: openWindow (false); break;
        case showAllParameters: openWindow (true); break;
        case toggleBypass: graph.setBypass (nodeId, ! graph.isBypassed (nodeId)); break;
        case learnBypass: midilearnmenu::toggleLearn (graph, ControlTarget::bypassOf (nodeId)); break;
        case forgetBypass: graph.forgetMidi (ControlTarget::bypassOf (nodeId)); break;
        case learnSendAmount: midilearnmenu::toggleLearn (graph, ControlTarget::sendAmountOf (nodeId)); break;
        case forgetSendAmount: graph.forgetMidi (ControlTarget::sendAmountOf (nodeId)); break;
        // The node gets a new instance: this box goes with the old one when the panel refreshes.
        case runInOwnProcess: graph.setIsolated (nodeId, ! graph.isIsolated (nodeId)); break;
        case restartPlugin: graph.restartIsolated (nodeId); break;
        // Also reached with 0, which the menu returns when it is dismissed.
        default: break;
    }
}

void FilterComponent::openWindow (bool genericView)
{
    // An isolated plug-in's own editor is a window of its child, titled with the node's name;
    // its generic view is ours, on the mirrored parameters.
    if (auto* isolated = graph.isolatedPlugin (nodeId); isolated != nullptr && ! genericView)
    {
        if (isolated->pluginHasEditor())
        {
            isolated->showEditor (getName());
            return;
        }
        // A child without an editor of its own falls back to the generic view, opened below like
        // any other window.
        genericView = true;
    }

    if (auto node = graph.findNode (nodeId))
        if (auto* window = PluginWindow::openWindowFor (*node, genericView, &graph))
            window->toFront (true);
}

void FilterComponent::mouseDrag (const juce::MouseEvent& e)
{
    // Shift is checked on each movement, so one drag can switch between setting the send amount
    // and moving the box.
    if (e.mods.isShiftDown())
        setSendAmountFromDrag (e);
    else if (! e.mods.isPopupMenu())
        moveWithDrag (e);
}

void FilterComponent::setSendAmountFromDrag (const juce::MouseEvent& e)
{
    // The amount follows the pointer's place in the box, not the distance dragged: x = 75 in a box
    // 150 wide gives 0.5, and beyond either side it stays at 0 or 1.
    sendAmount = (float) juce::jlimit (0.0, 1.0, (double) e.position.x / (double) getWidth());
    repaint();
    graph.setSendAmount (nodeId, sendAmount);
}

void FilterComponent::moveWithDrag (const juce::MouseEvent& e)
{
    auto* parent = getParentComponent();
    if (parent == nullptr || parent->getWidth() <= 0 || parent->getHeight() <= 0)
        return;

    // Works from the box's screen position at the press plus the whole offset, so rounding to
    // pixels does not add up over a long drag.
    const auto topLeft = parent->getLocalPoint (nullptr, dragOrigin + e.getOffsetFromDragStart());
    const double x = (topLeft.x + getWidth() / 2) / (double) parent->getWidth();
    const double y = (topLeft.y + getHeight() / 2) / (double) parent->getHeight();
    // Only the graph's position changes here; placeAtNodePosition turns it back into pixels when
    // the box is refreshed.
    graph.moveNode (nodeId, x, y);

    if (auto* panel = findPanel())
        panel->refreshFromGraph();
}

void FilterComponent::mouseUp (const juce::MouseEvent& e)
{
    if (e.mouseWasDraggedSinceMouseDown())
    {
        // The whole drag is one step of the history; a drag marks the document even when it
        // ended where it began.
        graph.finishMove (nodeId, positionAtDragStart);
        // Both values are closed because a drag during which shift was pressed or released may
        // have changed both.
        graph.finishSendAmount (nodeId, sendAmountAtDragStart);
        graph.setChangedFlag (true);
    }
    else if (e.getNumberOfClicks() == 2)
        openWindow (false);
}
} // namespace tevalon
