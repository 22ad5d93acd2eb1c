/*
 * Stores controller bindings as XML, reads them back, and turns a raw controller value into the
 * value its target takes. Writing passes each binding through targetToXml and reading through
 * targetFromXml; the two must agree on attribute names, and both take the names of kinds from one
 * table. Reading treats the XML as unreliable: numbers go through numberIn, and a binding with a
 * missing or out-of-range field is left out while the others still load. Nothing is kept between
 * calls.
 */
#include "MidiBindings.h"

#include <cmath>

namespace tevalon::midibindings
{
namespace
{
struct KindName
{
    ControlTarget::Kind kind;
    const char* name;
};

// Searched in both directions, so these names are the stored form: renaming one makes bindings
// already saved under the old name unreadable. The match is exact, case included.
constexpr KindName kindNames[] = {{ControlTarget::Kind::connectionGain, "gain"},
                                  {ControlTarget::Kind::bypass, "bypass"},
                                  {ControlTarget::Kind::sendAmount, "send"},
                                  {ControlTarget::Kind::parameter, "parameter"}};

const char* nameOf (ControlTarget::Kind kind)
{
    for (auto& entry : kindNames)
        if (entry.kind == kind)
            return entry.name;
    return "";
}

std::optional<ControlTarget::Kind> kindNamed (const juce::String& name)
{
    for (auto& entry : kindNames)
        if (name == entry.name)
            return entry.kind;
    return std::nullopt;
}

/** A whole decimal number in [low, high] from an attribute, or none. */
std::optional<juce::int64> numberIn (const juce::XmlElement& element, const char* name, juce::int64 low,
                                     juce::int64 high)
{
    // A missing attribute reads as empty text and so gives none, not 0. The length limit comes
    // before the conversion, so a long run of digits is refused instead of overflowing 64 bits.
    const auto text = element.getStringAttribute (name).trim();
    if (text.isEmpty() || text.length() > 12 || ! text.containsOnly ("-0123456789"))
        return std::nullopt;
    const auto value = text.getLargeIntValue();
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

constexpr juce::int64 maxNodeId = 0x7FFFFFFC; // the engine keeps the ids above for itself
// Inclusive, as numberIn's bounds are: 4096 is accepted, 4097 is not.
constexpr juce::int64 maxChannelIndex = 0x1000;

std::optional<ControlTarget> targetFromXml (const juce::XmlElement& element)
{
    const auto kind = kindNamed (element.getStringAttribute ("target"));
    if (! kind)
        return std::nullopt;
    ControlTarget target;
    target.kind = *kind;
    // A connection is identified by its two ends and has no uid; the other kinds need a uid, and a
    // parameter its index too.
    if (*kind == ControlTarget::Kind::connectionGain)
    {
        const auto src = numberIn (element, "srcFilter", 1, maxNodeId);
        const auto srcChannel = numberIn (element, "srcChannel", 0, maxChannelIndex);
        const auto dst = numberIn (element, "dstFilter", 1, maxNodeId);
        const auto dstChannel = numberIn (element, "dstChannel", 0, maxChannelIndex);
        if (! (src && srcChannel && dst && dstChannel))
            return std::nullopt;
        target.connection = {{(NodeId) *src, (int) *srcChannel}, {(NodeId) *dst, (int) *dstChannel}};
        return target;
    }
    const auto uid = numberIn (element, "uid", 1, maxNodeId);
    if (! uid)
        return std::nullopt;
    target.nodeId = (NodeId) *uid;
    if (*kind == ControlTarget::Kind::parameter)
    {
        const auto index = numberIn (element, "parameter", 0, 1 << 20);
        if (! index)
            return std::nullopt;
        target.parameterIndex = (int) *index;
    }
    return target;
}

// Ranges are checked only on reading, so a value outside numberIn's limits is written here but its
// binding is dropped at the next load.
void targetToXml (const ControlTarget& target, juce::XmlElement& element)
{
    element.setAttribute ("target", nameOf (target.kind));
    if (target.kind == ControlTarget::Kind::connectionGain)
    {
        element.setAttribute ("srcFilter", juce::String (target.connection.source.nodeId));
        element.setAttribute ("srcChannel", target.connection.source.channelIndex);
        element.setAttribute ("dstFilter", juce::String (target.connection.destination.nodeId));
        element.setAttribute ("dstChannel", target.connection.destination.channelIndex);
        return;
    }
    element.setAttribute ("uid", juce::String (target.nodeId));
    if (target.kind == ControlTarget::Kind::parameter)
        element.setAttribute ("parameter", target.parameterIndex);
}
} // namespace

std::unique_ptr<juce::XmlElement> toXml (const std::vector<MidiBinding>& bindings,
                                         const std::function<bool (const ControlTarget&)>& exists)
{
    auto element = std::make_unique<juce::XmlElement> (elementTag);
    for (auto& binding : bindings)
    {
        if (! exists (binding.target))
            continue;
        auto* child = element->createNewChildElement (bindingTag);
        targetToXml (binding.target, *child);
        child->setAttribute ("channel", binding.channel);
        child->setAttribute ("controller", binding.controller);
    }
    // Null when no binding was written, so callers must expect it. The move is explicit because a
    // conditional expression would otherwise try to copy the unique_ptr.
    return element->getNumChildElements() > 0 ? std::move (element) : nullptr;
}

std::vector<MidiBinding> fromXml (const juce::XmlElement& element)
{
    std::vector<MidiBinding> bindings;
    for (auto* child : element.getChildWithTagNameIterator (bindingTag))
    {
        // Counts the bindings kept, so malformed entries use up no room. Once full, later entries
        // are not read, not even to replace an earlier one.
        if (bindings.size() >= maxBindings)
            break;
        const auto target = targetFromXml (*child);
        const auto channel = numberIn (*child, "channel", 1, 16);
        const auto controller = numberIn (*child, "controller", 0, 127);
        if (! (target && channel && controller))
            continue;
        // One binding per target, the last one winning: a target bound to channel 1, controller 7
        // and then to channel 2, controller 10 keeps only the second, at the end of the list. One
        // controller may still drive several targets.
        std::erase_if (bindings, [&] (const MidiBinding& b) { return b.target == *target; });
        bindings.push_back ({*target, (int) *channel, (int) *controller});
    }
    return bindings;
}

float valueOfController (ControlTarget::Kind kind, int controllerValue) noexcept
{
    const int v = juce::jlimit (0, 127, controllerValue);
    switch (kind)
    {
        case ControlTarget::Kind::connectionGain:
        {
            // A power law, as a fader's travel: gain = (v / 100)^k, with k such that 127 gives
            // +6 dB (k = 0.3 ln 10 / ln 1.27, about 2.89); 50 is then -17.4 dB, 10 is -57.8 dB.
            if (v == 0)
                return 0.0f;
            // The divisor is ln 1.27, written out because std::log is not portably constexpr. A
            // value of 100 gives a gain of exactly 1.
            static constexpr double exponent = 0.3 * 2.302585092994046 / 0.23901690047049992;
            return (float) std::pow ((double) v / 100.0, exponent);
        }
        // A switch at the middle of the range: 63 gives 0, 64 gives 1.
        case ControlTarget::Kind::bypass: return v >= 64 ? 1.0f : 0.0f;
        case ControlTarget::Kind::sendAmount:
        // Linear, reaching exactly 1 at 127; 64 gives about 0.504.
        case ControlTarget::Kind::parameter: return (float) v / 127.0f;
    }
    return 0.0f;
}
} // namespace tevalon::midibindings
