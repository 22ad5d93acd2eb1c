/*
 * Opens, finds and closes the desktop windows that hold a processor's editor. A window owns
 * itself: it is created on the heap, adds itself to the one registry at the end of its
 * constructor, leaves it in its destructor and is deleted by its close button or by the registry's
 * closing calls. The registry therefore holds plain pointers in opening order, and a pointer got
 * from openWindowFor dangles once that window closes. Positions are kept in the node's properties,
 * so they outlast the window.
 */
#include "PluginWindow.h"

#include "MidiLearnMenu.h"

#include "documents/PluginWindowCloser.h"

namespace tevalon
{
namespace
{
const juce::Identifier uiLastXId ("uiLastX");
const juce::Identifier uiLastYId ("uiLastY");

constexpr juce::uint32 windowColour = 0xffadd8e6;

/** The registry of open windows. It installs itself as the documents' window closer the first
    time a window opens, which is early enough: until then there is nothing to close. */
class Registry final : public PluginWindowCloser
{
public:
    static Registry& instance()
    {
        static Registry registry;
        return registry;
    }

    ~Registry() override
    {
        // Another closer may have been installed since, so only the registry's own entry is
        // withdrawn.
        if (PluginWindowCloser::installed() == this)
            PluginWindowCloser::install (nullptr);
    }

    void add (PluginWindow* window)
    {
        PluginWindowCloser::install (this);
        windows.add (window);
    }

    void remove (PluginWindow* window) { windows.removeFirstMatchingValue (window); }

    void closeWindowsFor (const AudioProcessorGraph::Node& node) override
    {
        // Each delete runs the window's destructor, which takes it out of this array. The walk
        // therefore goes from the end, and checks the index again in case closing one window took
        // others with it.
        for (int i = windows.size(); --i >= 0;)
            if (i < windows.size() && &windows.getUnchecked (i)->getNode() == &node)
                delete windows.getUnchecked (i);
    }

    void closeAllWindows() override
    {
        for (int i = windows.size(); --i >= 0;)
            if (i < windows.size())
                delete windows.getUnchecked (i);
    }

    juce::Array<PluginWindow*> windows;

private:
    Registry() = default;
};
} // namespace

//==============================================================================
namespace
{
/** The generic view's right-click menu of a parameter: MIDI learn for it. */
class ParameterLearnMenus final : public juce::AudioProcessorEditorHostContext
{
public:
    ParameterLearnMenus (FilterGraph& g, NodeId id) : graph (g), nodeId (id) {}

    std::unique_ptr<juce::HostProvidedContextMenu>
    getContextMenuForParameter (const juce::AudioProcessorParameter* parameter) const override
    {
        if (parameter == nullptr)
            return nullptr;
        return std::make_unique<Menu> (graph, ControlTarget::parameterOf (nodeId, parameter->getParameterIndex()));
    }

private:
    struct Menu final : juce::HostProvidedContextMenu
    {
        Menu (FilterGraph& g, ControlTarget t) : graph (g), target (t) {}

        juce::PopupMenu getEquivalentPopupMenu() const override
        {
            juce::PopupMenu menu;
            // The menu is shown asynchronously and may outlast this object, so the actions capture
            // the graph and a copy of the target instead of this.
            auto& g = graph;
            const auto t = target;
            menu.addItem (midilearnmenu::learnText(), true, g.getMidiLearnTarget() == t,
                          [&g, t] { midilearnmenu::toggleLearn (g, t); });
            if (g.midiBindingOf (t).has_value())
                menu.addItem (midilearnmenu::forgetText(), [&g, t] { g.forgetMidi (t); });
            return menu;
        }

        void showNativeMenu (juce::Point<int>) const override
        {
            getEquivalentPopupMenu().showMenuAsync (juce::PopupMenu::Options().withMousePosition());
        }

        FilterGraph& graph;
        ControlTarget target;
    };

    FilterGraph& graph;
    NodeId nodeId;
};
} // namespace

PluginWindow* PluginWindow::openWindowFor (Node& node, bool showGenericView, FilterGraph* graph)
{
    if (auto* open = findOpenWindow (node, showGenericView))
        return open;

    auto* processor = node.getProcessor();
    if (processor == nullptr)
        return nullptr;

    // May switch showGenericView to true, so everything below, including the MIDI menus, goes by
    // the view really made.
    auto* editor = createEditorFor (*processor, showGenericView);
    // The window takes its title from the editor's name, so the name has to be set before the
    // window is built.
    if (auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (processor))
        editor->setName (plugin->getName());

    auto* window = new PluginWindow (editor, node, showGenericView);
    if (showGenericView && graph != nullptr)
    {
        window->parameterMenus = std::make_unique<ParameterLearnMenus> (*graph, node.nodeId);
        editor->setHostContext (window->parameterMenus.get());
    }
    return window;
}

PluginWindow* PluginWindow::findOpenWindow (const Node& node, bool showGenericView)
{
    auto& windows = Registry::instance().windows;
    for (int i = windows.size(); --i >= 0;)
    {
        auto* window = windows.getUnchecked (i);
        // Compares addresses, because another graph can have a node with the same id.
        if (&window->node == &node && window->genericView == showGenericView)
            return window;
    }
    return nullptr;
}

juce::AudioProcessorEditor* PluginWindow::createEditorFor (juce::AudioProcessor& processor, bool& showGenericView)
{
    if (! showGenericView)
    {
        if (auto* own = processor.createEditorIfNeeded())
            return own;
        showGenericView = true;
    }
    return new juce::GenericAudioProcessorEditor (processor);
}

void PluginWindow::closeWindowsOfNode (const Node& node)
{
    Registry::instance().closeWindowsFor (node);
}

void PluginWindow::closeAllWindows()
{
    Registry::instance().closeAllWindows();
}

const juce::Array<PluginWindow*>& PluginWindow::openWindows()
{
    return Registry::instance().windows;
}

//==============================================================================
PluginWindow::PluginWindow (juce::AudioProcessorEditor* editor, Node& nodeToShow, bool showsGeneric)
    : juce::DocumentWindow (editor->getName(), juce::Colour (windowColour),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      node (nodeToShow),
      genericView (showsGeneric)
{
    // Only a starting size: setContentOwned then fits the window to the editor.
    setSize (400, 300);
    setContentOwned (editor, true);
    // Placed before it is made visible, so that it does not appear in one spot and jump to
    // another.
    placeAtLastPosition();
    setVisible (true);
    Registry::instance().add (this);
}

PluginWindow::~PluginWindow()
{
    Registry::instance().remove (this);
    // Deletes the editor now, while parameterMenus, which it may point to as its host context,
    // still exists; members are destroyed only after this body.
    clearContentComponent();
}

void PluginWindow::placeAtLastPosition()
{
    // Only a node that never had a window gets a random place (so that several new windows do
    // not stack exactly on top of each other): placing a window already stores its place.
    auto coordinate = [this] (const juce::Identifier& key)
    {
        if (auto* stored = node.properties.getVarPointer (key))
            return (int) *stored;
        return juce::Random::getSystemRandom().nextInt (500);
    };

    // Both values are read before the move, because moved() overwrites both keys.
    const int x = coordinate (uiLastXId);
    const int y = coordinate (uiLastYId);
    setTopLeftPosition (x, y);
}

// Runs for moves by the user and for the one in placeAtLastPosition, which is how a random first
// place gets stored.
void PluginWindow::moved()
{
    node.setProperty (uiLastXId, getX());
    node.setProperty (uiLastYId, getY());
}

void PluginWindow::closeButtonPressed()
{
    // No member may be touched after this line.
    delete this;
}
} // namespace tevalon
