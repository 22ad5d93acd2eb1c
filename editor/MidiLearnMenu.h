#pragma once

#include "documents/FilterGraph.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tevalon::midilearnmenu
{
/** "Learn MIDI…" (with a suffix naming the value where a menu has several). */
juce::String learnText (const juce::String& suffix = {});
/** "Forget MIDI" (with the same suffix). */
juce::String forgetText (const juce::String& suffix = {});

/** Adds "Learn MIDI…" (ticked while the stream waits for a controller for the target) under
    learnId and, when the target is bound, "Forget MIDI" under forgetId. */
void addItems (juce::PopupMenu& menu, const FilterGraph& graph, const ControlTarget& target, int learnId, int forgetId,
               const juce::String& suffix = {});

/** What a bound line or box shows of a target: "CC 7" when bound, "MIDI?" while it learns,
    else nothing. */
juce::String tagOf (const FilterGraph& graph, const ControlTarget& target);

/** Starts a learn of the target, or, when it is the one learning, stops it. */
void toggleLearn (FilterGraph& graph, const ControlTarget& target);
} // namespace tevalon::midilearnmenu
