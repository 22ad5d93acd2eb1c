/*
 * Turns the raw messages of a plug-in's child into checked values the program can use. One
 * MessageReader walks each payload from front to back, so the reads here must stay in the order
 * the fields were written. Loops stop early once the reader is no longer ok, and the verdict comes
 * at the end: a payload that went wrong yields nothing, not a half-filled shape or note.
 */
#include "PluginShape.h"

#include "ControlChannel.h"

#include <cmath>

namespace tevalon::isolation
{
namespace
{
float clampedValue (double v)
{
    return std::isfinite (v) ? (float) juce::jlimit (0.0, 1.0, v) : 0.0f;
}

int totalChannels (const std::vector<PluginShape::Bus>& buses)
{
    int total = 0;
    for (auto& b : buses)
        total += b.layout.size();
    return total;
}

void readBuses (MessageReader& in, std::vector<PluginShape::Bus>& buses)
{
    const auto count = in.count (PluginShape::maxBuses);
    for (std::uint32_t i = 0; i < count && in.ok(); ++i)
    {
        PluginShape::Bus bus;
        bus.name = in.text (PluginShape::maxTextBytes);
        const auto channels = (int) in.count (maxChannels);
        bus.layout = juce::AudioChannelSet::fromAbbreviatedString (in.text (PluginShape::maxTextBytes));
        // The channel count wins over the layout's name: a stereo layout sent with a count of 6
        // becomes six discrete channels.
        if (bus.layout.size() != channels)
            bus.layout = juce::AudioChannelSet::discreteChannels (channels);
        buses.push_back (bus);
    }
}
} // namespace

std::optional<PluginShape> PluginShape::read (const juce::MemoryBlock& payload)
{
    MessageReader in (payload);
    if (in.kind() != Message::loaded)
        return std::nullopt;
    PluginShape shape;
    shape.latency = juce::jmax (0, in.i32());
    shape.tail = in.f64();
    if (! std::isfinite (shape.tail) || shape.tail < 0)
        shape.tail = 0;
    shape.acceptsMidi = in.u32() != 0;
    shape.producesMidi = in.u32() != 0;
    shape.hasEditor = in.u32() != 0;
    readBuses (in, shape.inputs);
    readBuses (in, shape.outputs);

    const auto numParameters = in.count (maxParameters);
    shape.parameters.resize (numParameters);
    for (auto& p : shape.parameters)
    {
        if (! in.ok())
            break;
        p.name = in.text (maxTextBytes);
        p.label = in.text (maxTextBytes);
        p.defaultValue = clampedValue (in.f64());
        p.value = clampedValue (in.f64());
        p.numSteps = juce::jmax (0, in.i32());
        p.discrete = in.u32() != 0;
        p.boolean = in.u32() != 0;
        p.automatable = in.u32() != 0;
        p.text = in.text (maxTextBytes);
        const auto strings = in.count (maxValueStrings);
        for (std::uint32_t i = 0; i < strings && in.ok(); ++i)
            p.valueStrings.add (in.text (maxTextBytes));
    }

    const auto programs = in.count (maxPrograms);
    shape.currentProgram = in.i32();
    for (std::uint32_t i = 0; i < programs && in.ok(); ++i)
        shape.programNames.add (in.text (maxTextBytes));
    // Waits until the names are read, as they set the range. With 3 programs, an index of 3 or -1
    // becomes 0; with none, only 0 is in range.
    if (! juce::isPositiveAndBelow (shape.currentProgram, juce::jmax (1, shape.programNames.size())))
        shape.currentProgram = 0;

    // The limit holds for a direction's buses together: two buses of 100 channels each pass one by
    // one, but their sum of 200 is refused.
    if (! in.ok() || totalChannels (shape.inputs) > maxChannels || totalChannels (shape.outputs) > maxChannels)
        return std::nullopt;
    return shape;
}

std::optional<ChildNote> readChildNote (const juce::MemoryBlock& payload)
{
    MessageReader in (payload);
    ChildNote note;
    note.kind = in.kind();
    switch (note.kind)
    {
        case Message::parameterText:
            note.index = in.u32();
            note.text = in.text (PluginShape::maxTextBytes);
            break;
        case Message::latencyChanged:
            note.value = in.i32();
            // A negative latency refuses the whole note, whereas read() raises one to 0.
            if (note.value < 0)
                return std::nullopt;
            break;
        case Message::programChanged: note.value = in.i32(); break;
        case Message::editorClosed: break;
        default: return std::nullopt;
    }
    if (! in.ok())
        return std::nullopt;
    return note;
}
} // namespace tevalon::isolation
