#pragma once

#include "IsolationProtocol.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

namespace tevalon::isolation
{
/** What a child says the plug-in it loaded is (its "loaded" reply): buses, parameters,
    programs, latency. The child is not trusted: a reply that is cut short, has more buses,
    channels, parameters, programs or text than the limits, or carries a value that is no
    number, is refused whole, or (values) clamped. */
struct PluginShape
{
    static constexpr int maxTextBytes = 4096;
    static constexpr int maxBuses = 64;
    static constexpr int maxPrograms = 1024;
    static constexpr int maxValueStrings = 256;

    struct Bus
    {
        juce::String name;
        juce::AudioChannelSet layout;
    };

    struct Parameter
    {
        juce::String name, label, text;
        float defaultValue = 0, value = 0;
        int numSteps = 0;
        bool discrete = false, boolean = false, automatable = true;
        juce::StringArray valueStrings;
    };

    int latency = 0;
    double tail = 0;
    bool acceptsMidi = false, producesMidi = false, hasEditor = false;
    std::vector<Bus> inputs, outputs;
    std::vector<Parameter> parameters;
    juce::StringArray programNames;
    int currentProgram = 0;

    /** Reads a "loaded" reply; none when it is not one or does not fit. */
    static std::optional<PluginShape> read (const juce::MemoryBlock& payload);
};

/** One of the child's notes, read and checked; none for what is not a note the program knows,
    or does not fit (an index is checked by whoever holds the parameters). */
struct ChildNote
{
    Message kind{};
    std::uint32_t index = 0; // parameterText
    int value = 0;           // latencyChanged (>= 0), programChanged
    juce::String text;       // parameterText
};

std::optional<ChildNote> readChildNote (const juce::MemoryBlock& payload);
} // namespace tevalon::isolation
