#pragma once

#include <juce_core/juce_core.h>

namespace tevalon::nodeproperties
{
/** The names of the node properties the graph document writes and reads. */
inline const juce::Identifier x ("x");
inline const juce::Identifier y ("y");
inline const juce::Identifier uiLastX ("uiLastX");
inline const juce::Identifier uiLastY ("uiLastY");
inline const juce::Identifier sendAmount ("sendAmount");
inline const juce::Identifier bypass ("bypass");
} // namespace tevalon::nodeproperties
