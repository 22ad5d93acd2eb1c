// Values set from outside the editor: controllers bound by MIDI learn and remote messages.
#include "FilterGraph.h"
#include "NodeProperties.h"

#include <cmath>
#include <utility>

namespace tevalon
{
namespace
{
bool isUnitValue (float value) noexcept
{
    return value >= 0.0f && value <= 1.0f;
}

juce::AudioProcessorParameter* parameterOf (const AudioProcessorGraph::Node* node, int index)
{
    if (node == nullptr || node->getProcessor() == nullptr)
        return nullptr;
    auto& parameters = node->getProcessor()->getParameters();
    return juce::isPositiveAndBelow (index, parameters.size()) ? parameters[index] : nullptr;
}
} // namespace

bool FilterGraph::hasControlTarget (const ControlTarget& target) const
{
    using Kind = ControlTarget::Kind;
    switch (target.kind)
    {
        case Kind::connectionGain: return processingGraph.isConnected (target.connection);
        case Kind::bypass:
        case Kind::sendAmount: return findNode (target.nodeId) != nullptr;
        case Kind::parameter: return parameterOf (findNode (target.nodeId).get(), target.parameterIndex) != nullptr;
    }
    return false;
}

std::optional<float> FilterGraph::controlValue (const ControlTarget& target) const
{
    using Kind = ControlTarget::Kind;
    if (! hasControlTarget (target))
        return std::nullopt;
    switch (target.kind)
    {
        case Kind::connectionGain: return connectionGain (target.connection);
        case Kind::bypass: return isBypassed (target.nodeId) ? 1.0f : 0.0f;
        case Kind::sendAmount: return sendAmountOf (target.nodeId);
        case Kind::parameter: return parameterOf (findNode (target.nodeId).get(), target.parameterIndex)->getValue();
    }
    return std::nullopt;
}

std::optional<float> FilterGraph::storedControlValue (const ControlTarget& target) const
{
    if (target.kind == ControlTarget::Kind::bypass)
        if (auto node = findNode (target.nodeId))
            return (bool) node->properties[nodeproperties::bypass] ? 1.0f : 0.0f;
    return controlValue (target);
}

bool FilterGraph::setFromControl (const ControlTarget& target, float value)
{
    using Kind = ControlTarget::Kind;
    if (! std::isfinite (value) || ! hasControlTarget (target))
        return false;

    const bool valid = target.kind == Kind::connectionGain ? value >= 0.0f
                       : target.kind == Kind::bypass       ? (value == 0.0f || value == 1.0f)
                                                           : isUnitValue (value);
    if (! valid)
        return false;

    // Compared with what the document holds, not with what plays: a block control may have
    // set the live value already, and the document must still take it. A parameter has no
    // copy of its own here, so it is always set (and told to the plug-in's listeners).
    if (target.kind != Kind::parameter && storedControlValue (target) == value)
        return true;

    switch (target.kind)
    {
        case Kind::connectionGain: processingGraph.setConnectionVolume (target.connection, value); break;
        case Kind::bypass: findNode (target.nodeId)->setProperty (nodeproperties::bypass, value == 1.0f); break;
        case Kind::sendAmount:
            findNode (target.nodeId)->setProperty (nodeproperties::sendAmount, (double) value);
            break;
        case Kind::parameter:
            parameterOf (findNode (target.nodeId).get(), target.parameterIndex)->setValueNotifyingHost (value);
            break;
    }

    // Not a step of the history: a controller sweeps through hundreds of values, and undo
    // should take back the user's edits, not the fader's path.
    changedOutsideHistory();
    return true;
}
std::optional<MidiBinding> FilterGraph::midiBindingOf (const ControlTarget& target) const
{
    for (auto& binding : midiBindings)
        if (binding.target == target)
            return binding;
    return std::nullopt;
}

void FilterGraph::bindMidi (const ControlTarget& target, int channel, int controller)
{
    if (! juce::isPositiveAndNotGreaterThan (channel, 16) || channel == 0 ||
        ! juce::isPositiveAndNotGreaterThan (controller, 127))
        return;
    std::erase_if (midiBindings, [&] (const MidiBinding& b) { return b.target == target; });
    if (midiBindings.size() < midibindings::maxBindings)
        midiBindings.push_back ({target, channel, controller});
    if (midiLearnTarget == target)
        midiLearnTarget.reset();
    changedOutsideHistory();
}

void FilterGraph::forgetMidi (const ControlTarget& target)
{
    if (std::erase_if (midiBindings, [&] (const MidiBinding& b) { return b.target == target; }) > 0)
        changedOutsideHistory();
}

void FilterGraph::startMidiLearn (const ControlTarget& target)
{
    midiLearnTarget = target;
    sendChangeMessage();
}

void FilterGraph::cancelMidiLearn()
{
    if (std::exchange (midiLearnTarget, std::nullopt))
        sendChangeMessage();
}
} // namespace tevalon
