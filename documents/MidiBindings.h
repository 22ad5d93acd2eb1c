#pragma once

#include "ControlTarget.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tevalon
{
/** A controller of the stream's MIDI input bound to a value of its graph by MIDI learn. */
struct MidiBinding
{
    ControlTarget target;
    int channel = 1;    // 1..16
    int controller = 0; // 0..127

    /** "CC 7": what a bound line or box shows. */
    juce::String tag() const { return "CC " + juce::String (controller); }
};

namespace midibindings
{
inline constexpr const char* elementTag = "MIDIBINDINGS";
inline constexpr const char* bindingTag = "BINDING";
/** More than a file needs: a hostile file's bindings are cut here. */
inline constexpr size_t maxBindings = 4096;

/** The "MIDIBINDINGS" element of the bindings whose targets `exists` (none when there are none
    left, so that a graph without bindings is written as it was before they existed). */
std::unique_ptr<juce::XmlElement> toXml (const std::vector<MidiBinding>& bindings,
                                         const std::function<bool (const ControlTarget&)>& exists);

/** The bindings of a "MIDIBINDINGS" element; a child that does not describe one (unknown kind,
    a channel or controller out of range, a missing number) is left out. */
std::vector<MidiBinding> fromXml (const juce::XmlElement& element);

/** A controller's value (0..127) as the value setFromControl takes for the target's kind:
    a gain on a fader's curve (0: silence, 100: 0 dB, 127: +6 dB), bypass on from 64, send
    amount and parameters linear from 0 to 1. Safe on the audio thread. */
float valueOfController (ControlTarget::Kind kind, int controllerValue) noexcept;
} // namespace midibindings
} // namespace tevalon
