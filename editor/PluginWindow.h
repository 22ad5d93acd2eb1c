#pragma once

#include "documents/FilterGraph.h"
#include "graph/AudioProcessorGraph.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tevalon
{
/** A desktop window that shows the editor of one graph node: the processor's own editor or a
    generic view of its parameters. All open windows of the program, of every stream, are kept
    in one registry, so that a node's open window is found again instead of opened twice and
    the graph documents can close windows before their nodes go. */
class PluginWindow : public juce::DocumentWindow
{
public:
    using Node = AudioProcessorGraph::Node;

    /** The node's open window of this kind, or a new one. A processor without an editor of
        its own gets a generic window instead. The caller brings the window to the front. With
        the node's graph given, each parameter of a generic window has "Learn MIDI…" and
        "Forget MIDI" in its right-click menu; the graph must outlive the window. */
    static PluginWindow* openWindowFor (Node& node, bool showGenericView, FilterGraph* graph = nullptr);

    /** Closes every window that shows this very node (not nodes with its id in other graphs). */
    static void closeWindowsOfNode (const Node& node);

    /** Closes every plug-in window of the program, newest first. */
    static void closeAllWindows();

    /** The open windows, oldest first. */
    static const juce::Array<PluginWindow*>& openWindows();

    PluginWindow (juce::AudioProcessorEditor* editor, Node& node, bool showsGenericView);
    ~PluginWindow() override;

    Node& getNode() const noexcept { return node; }
    bool showsGenericView() const noexcept { return genericView; }

    void moved() override;
    void closeButtonPressed() override;

private:
    static PluginWindow* findOpenWindow (const Node& node, bool showGenericView);
    static juce::AudioProcessorEditor* createEditorFor (juce::AudioProcessor& processor, bool& showGenericView);
    void placeAtLastPosition();

    Node& node;
    const bool genericView;
    std::unique_ptr<juce::AudioProcessorEditorHostContext> parameterMenus; // outlives the content

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindow)
};
} // namespace tevalon
