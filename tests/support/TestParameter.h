/*
 * Implements a hosted parameter on one plain float: setValue stores what it is given without
 * clamping it, and the initial value stays on as the default.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tevalon::test
{
/** A plug-in parameter from 0 to 1 that keeps what it is set to. */
struct TestParameter : juce::AudioPluginInstance::HostedParameter
{
    TestParameter (juce::String parameterName, float initial)
        : name (std::move (parameterName)), value (initial), initialValue (initial)
    {
    }

    float getValue() const override { return value; }
    void setValue (float v) override { value = v; }
    float getDefaultValue() const override { return initialValue; }
    juce::String getName (int) const override { return name; }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
    // Derived from the name, so "Gain" has the ID "gain", and two names that differ only in case
    // share one ID.
    juce::String getParameterID() const override { return name.toLowerCase(); }

    juce::String name;
    float value, initialValue;
};
} // namespace tevalon::test
