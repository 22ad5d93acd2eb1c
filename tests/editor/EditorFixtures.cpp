/*
 * Stands in for plug-ins, a device and a user, so that editor tests can run against a window on
 * the desktop. A test adds fake plug-ins to a graph already prepared for playing, pumps messages
 * so the panel catches up, then asks the harness for window coordinates and passes them to the
 * mouse. The mouse feeds the window's peer on a clock of its own. What a fake plug-in observes
 * goes into a record held by shared pointer, and modifier keys are state shared by the whole
 * process.
 */
#include "EditorFixtures.h"

#include "support/LenientXErrors.h"
#include "support/TestParameter.h"

#include "documents/PluginFormats.h"
#include "editor/PluginWindow.h"

namespace tevalon::test
{
namespace
{
// Static initialisation makes the call, so no test has to; the value itself is never read.
[[maybe_unused]] const bool xErrorsIgnored = ignoreXErrorsLikeTheProgram();
} // namespace

juce::AudioPluginFormatManager& editorFormats()
{
    // Freed with the framework's singletons at the end of the run.
    struct Holder : juce::DeletedAtShutdown
    {
        Holder() { addPluginFormats (formats); }
        juce::AudioPluginFormatManager formats;
    };
    // A plain pointer, because the framework deletes the holder at shutdown; a static object would
    // be destroyed a second time at exit.
    static auto* holder = new Holder();
    return holder->formats;
}

//==============================================================================
FakePlugin::BusesProperties FakePlugin::busesOf (const PluginSpec& spec)
{
    // Input buses {2, 1} become a stereo "Input" and a mono "Sidechain 1", both enabled; an empty
    // list gives that side no bus.
    BusesProperties buses;
    for (size_t i = 0; i < spec.inputBuses.size(); ++i)
        buses.addBus (true, i == 0 ? "Input" : "Sidechain " + juce::String (i),
                      juce::AudioChannelSet::canonicalChannelSet (spec.inputBuses[i]), true);
    for (size_t i = 0; i < spec.outputBuses.size(); ++i)
        buses.addBus (false, i == 0 ? "Output" : "Aux " + juce::String (i),
                      juce::AudioChannelSet::canonicalChannelSet (spec.outputBuses[i]), true);
    return buses;
}

// The base is initialised first, so busesOf reads the spec before it is moved from. The record
// must not be null: the destructor and processBlock use it unchecked.
FakePlugin::FakePlugin (PluginSpec s, std::shared_ptr<Record> r)
    : QuietProcessor (busesOf (s)), spec (std::move (s)), record (std::move (r))
{
    if (spec.hasParameter)
        addHostedParameter (std::make_unique<TestParameter> ("Level", 0.25f));
}

FakePlugin::~FakePlugin()
{
    if (record->onDestruction)
        record->onDestruction();
}

void FakePlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    ++record->blocks;
    if (spec.busySeconds > 0.0)
    {
        // Spins instead of sleeping, so that the time is spent as processor load and doesn't
        // depend on when the scheduler wakes the thread.
        const auto until =
            juce::Time::getHighResolutionTicks() + juce::Time::secondsToHighResolutionTicks (spec.busySeconds);
        while (juce::Time::getHighResolutionTicks() < until)
        {
        }
    }
    switch (spec.behaviour)
    {
        case PluginSpec::Behaviour::passThrough: break;
        case PluginSpec::Behaviour::silence: buffer.clear(); break;
        case PluginSpec::Behaviour::constant:
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), spec.level,
                                                   buffer.getNumSamples());
            break;
        case PluginSpec::Behaviour::probe:
            if (buffer.getNumChannels() > 0)
            {
                const auto range = buffer.findMinMax (0, 0, buffer.getNumSamples());
                // Samples between -0.8 and 0.3 give 0.8. The comparison and the store are separate
                // steps, so the maximum holds only while one thread at a time writes to this
                // record.
                const float largest = juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
                if (largest > record->largestInput.load())
                    record->largestInput = largest;
            }
            break;
    }
}

juce::AudioProcessorEditor* FakePlugin::createEditor()
{
    return spec.ownEditor ? new FakeEditor (*this) : nullptr;
}

void FakePlugin::fillInPluginDescription (juce::PluginDescription& d) const
{
    d.name = spec.name;
    d.pluginFormatName = "Fake";
    d.fileOrIdentifier = "fake:" + spec.name;
    d.numInputChannels = getTotalNumInputChannels();
    d.numOutputChannels = getTotalNumOutputChannels();
}

FakePlugin* fakeOf (const FilterGraph& graph, NodeId nodeId)
{
    // Null both for a missing node and for one with another kind of processor. The pointer is good
    // only as long as something keeps the node.
    auto node = graph.findNode (nodeId);
    return node != nullptr ? dynamic_cast<FakePlugin*> (node->getProcessor()) : nullptr;
}

//==============================================================================
PreparedGraph::PreparedGraph() : FilterGraph (editorFormats())
{
    onCreationFailure = [this] (const juce::String& text) { creationFailures.add (text); };
    // The channel counts, rate and block size are set before preparing, which relies on them.
    // Clearing the flag comes last, so that the setup doesn't count as an edit.
    processor().setPlayConfigDetails (2, 2, 48000.0, 512);
    processor().prepareToPlay (48000.0, 512);
    setChangedFlag (false);
}

NodeId PreparedGraph::add (const PluginSpec& spec, juce::Point<double> position,
                           std::shared_ptr<FakePlugin::Record> record)
{
    auto plugin = record != nullptr ? std::make_unique<FakePlugin> (spec, record) : std::make_unique<FakePlugin> (spec);
    // Placing a node counts as an edit, so the flag gets back the value it had, whether set or
    // clear.
    const bool wasChanged = hasChangedSinceSaved();
    placeInstance (std::move (plugin), {}, position);
    setChangedFlag (wasChanged);
    // Read straight after placing, before another node can take over as the last. LineHarness
    // relies on the first one added being node 3.
    return engine().getLastNodeId();
}

//==============================================================================
EditorHarness::EditorHarness (int width, int height)
{
    // Sizing the window lays out the panel through resized(). Being on the desktop gives the
    // window the peer that SyntheticMouse sends its events to.
    addAndMakeVisible (panel);
    setSize (width, height);
    setTopLeftPosition (0, 0);
    setOpaque (true);
    addToDesktop (juce::ComponentPeer::windowIsTemporary);
    setVisible (true);
    panel.refreshFromGraph();
    deliverChanges();
}

EditorHarness::~EditorHarness()
{
    // Plug-in windows refer to nodes of the graph, so they close here, before the panel and graph
    // members are destroyed.
    PluginWindow::closeAllWindows();
    removeFromDesktop();
}

void EditorHarness::resized()
{
    panel.setBounds (getLocalBounds());
}

FilterComponent& EditorHarness::box (NodeId nodeId) const
{
    auto* found = panel.findNodeComponent (nodeId);
    if (found == nullptr)
        throw std::runtime_error ("no box for node " + std::to_string (nodeId));
    return *found;
}

ConnectorComponent* EditorHarness::line (const Connection& connection) const
{
    // A missing line is an ordinary answer, null, so tests can check that a connection is gone;
    // box() throws instead.
    for (auto* connector : panel.getConnectorComponents())
        if (connector->getConnection() == connection)
            return connector;
    return nullptr;
}

juce::Point<float> EditorHarness::pointOf (const juce::Component& component, juce::Point<float> local) const
{
    return getLocalPoint (&component, local);
}

juce::Point<float> EditorHarness::centreOf (const juce::Component& component) const
{
    return pointOf (component, component.getLocalBounds().getCentre().toFloat());
}

juce::Point<float> EditorHarness::pinCentre (NodeId nodeId, int channel, bool isInput) const
{
    return pointOf (panel, box (nodeId).pinCentre (channel, isInput));
}

juce::Point<float> pointOnLine (const EditorHarness& harness, const ConnectorComponent& line, float t)
{
    // Evaluates a cubic Bézier whose control points sit at 60% and 80% of the height; it must
    // match the drawn curve for clicks to hit. From (100, 50) to (200, 150), t = 0.5 gives (150,
    // 115), not the midpoint (150, 100).
    const auto [p1, p2] = line.endPoints();
    const float dy = p2.y - p1.y;
    const juce::Point<float> c1 (p1.x, p1.y + 0.6f * dy), c2 (p2.x, p1.y + 0.8f * dy);
    const float u = 1.0f - t;
    const auto onCurve = p1 * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + p2 * (t * t * t);
    return harness.pointOf (harness.panel, onCurve);
}

void EditorHarness::fillPluginMenu (juce::PopupMenu& menu)
{
    ++menuFills;
    // Ids start at 1, because a pop-up menu returns 0 when nothing was chosen.
    for (size_t i = 0; i < menuPlugins.size(); ++i)
        menu.addItem ((int) i + 1, menuPlugins[i].name);
}

std::optional<juce::PluginDescription> EditorHarness::pluginForMenuId (int menuItemId) const
{
    // The range helper accepts 0, which would index before the first entry, hence the second test.
    // With two plug-ins, ids 1 and 2 give entries 0 and 1.
    if (juce::isPositiveAndNotGreaterThan (menuItemId, (int) menuPlugins.size()) && menuItemId > 0)
        return menuPlugins[(size_t) menuItemId - 1];
    return std::nullopt;
}

//==============================================================================
SyntheticMouse::SyntheticMouse (juce::Component& topLevel) : window (topLevel), time (juce::Time::currentTimeMillis())
{
    jassert (window.getPeer() != nullptr);
}

SyntheticMouse::~SyntheticMouse()
{
    // The modifiers are global, so a key still held would leak into the next test.
    juce::ModifierKeys::currentModifiers = {};
}

void SyntheticMouse::holdKeys (juce::ModifierKeys keys)
{
    juce::ModifierKeys::currentModifiers = keys.withoutMouseButtons();
}

void SyntheticMouse::send (juce::Point<float> position, juce::ModifierKeys buttons, int millisecondsLater)
{
    // Time advances by the given amount without waiting, so click counts don't depend on how fast
    // the test runs. Without a peer the event is dropped, but time and position still move on.
    time += millisecondsLater;
    lastPosition = position;
    if (auto* peer = window.getPeer())
        peer->handleMouseEvent (
            juce::MouseInputSource::InputSourceType::mouse, position,
            juce::ModifierKeys::currentModifiers.withoutMouseButtons().withFlags (buttons.getRawFlags()),
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
}

void SyntheticMouse::moveTo (juce::Point<float> position)
{
    send (position, {}, 10);
}

void SyntheticMouse::press (juce::Point<float> position, juce::ModifierKeys buttons, int millisecondsAfterLastEvent)
{
    // Arrives without a button first, so the pointer is already over its target when the button
    // goes down. Subtracting the half keeps odd gaps whole: 25 ms splits into 12 and 13.
    send (position, {}, millisecondsAfterLastEvent / 2);
    heldButtons = buttons;
    send (position, heldButtons, millisecondsAfterLastEvent - millisecondsAfterLastEvent / 2);
}

void SyntheticMouse::dragTo (juce::Point<float> position)
{
    // Copied because send() overwrites lastPosition at each step. A drag from x = 0 to 100 visits
    // 25, 50, 75 and 100.
    const auto from = lastPosition;
    constexpr int steps = 4;
    for (int i = 1; i <= steps; ++i)
        send (from + (position - from) * ((float) i / (float) steps), heldButtons, 10);
}

void SyntheticMouse::release (juce::Point<float> position)
{
    heldButtons = {};
    send (position, {}, 10);
}

void SyntheticMouse::drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys buttons)
{
    press (from, buttons);
    dragTo (to);
    release (to);
}

void SyntheticMouse::doubleClick (juce::Point<float> position)
{
    press (position);
    release (position);
    // Comes 40 ms after the first press: 10 for the release and 30 here, close enough to count as
    // a second click.
    press (position, juce::ModifierKeys::leftButtonModifier, 30);
    release (position);
}

//==============================================================================
MenuChooser::MenuChooser (int selectableItem) : item (selectableItem)
{
    startTimer (5);
}

void MenuChooser::timerCallback()
{
    // Polls until the modal component is a pop-up menu, which the framework names "menu"; other
    // modal components are left alone.
    auto* modal = juce::Component::getCurrentlyModalComponent();
    if (modal == nullptr || modal->getName() != "menu")
        return;

    // Stopped before any key is sent, so one chooser answers one menu.
    stopTimer();
    shown = true;
    if (item == 0)
    {
        modal->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        return;
    }
    // The first Down highlights the first selectable item, so item 3 takes three Downs and then
    // Return.
    for (int i = 0; i < item; ++i)
        modal->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    modal->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
}
bool chooseFromMenuAt (juce::Component& window, juce::Point<float> at, int selectableItem)
{
    SyntheticMouse mouse (window);
    bool shown = false;
    {
        // The result is read right after the press, so the menu has to open and close while the
        // press is handled, with the timer firing in the menu's own message loop. The chooser is
        // gone before the release and can't answer a later menu.
        MenuChooser chooser (selectableItem);
        mouse.press (at, juce::ModifierKeys::rightButtonModifier);
        shown = chooser.menuWasShown();
    }
    mouse.release (at);
    return shown;
}
} // namespace tevalon::test
