/*
 * Builds the menu texts and items for binding a MIDI controller to a control target, and the short
 * tag shown for it. Nothing is kept here: the tick, the tag and the toggle all follow from asking
 * the graph for its learning target and its bindings at the time of the call.
 */
#include "MidiLearnMenu.h"

namespace tevalon::midilearnmenu
{
namespace
{
juce::String withSuffix (const juce::String& text, const juce::String& suffix)
{
    return suffix.isEmpty() ? text : text + " (" + suffix + ")";
}
} // namespace

juce::String learnText (const juce::String& suffix)
{
    return withSuffix (juce::String::fromUTF8 ("Learn MIDI\xe2\x80\xa6"), suffix);
}

juce::String forgetText (const juce::String& suffix)
{
    return withSuffix ("Forget MIDI", suffix);
}

void addItems (juce::PopupMenu& menu, const FilterGraph& graph, const ControlTarget& target, int learnId, int forgetId,
               const juce::String& suffix)
{
    menu.addItem (learnId, learnText (suffix), true, graph.getMidiLearnTarget() == target);
    if (graph.midiBindingOf (target).has_value())
        menu.addItem (forgetId, forgetText (suffix));
}

juce::String tagOf (const FilterGraph& graph, const ControlTarget& target)
{
    if (const auto binding = graph.midiBindingOf (target))
        return binding->tag();
    // Reached only without a binding, so a bound target that is learning again still shows its
    // controller.
    return graph.getMidiLearnTarget() == target ? "MIDI?" : juce::String();
}

void toggleLearn (FilterGraph& graph, const ControlTarget& target)
{
    if (graph.getMidiLearnTarget() == target)
        graph.cancelMidiLearn();
    else
        graph.startMidiLearn (target);
}
} // namespace tevalon::midilearnmenu
