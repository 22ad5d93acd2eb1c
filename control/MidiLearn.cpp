/*
 * Controller messages set graph values through a table that the message thread builds and the
 * audio thread reads. When the graph changes, refresh resolves the bindings to live objects and,
 * if they differ from those playing, swaps a new table in under the graph's callback lock.
 * controlBlock looks messages up by channel and controller, applies them at once and leaves the
 * raw value in the entry. The timer later passes those values, and a learned controller, to the
 * document.
 */
#include "MidiLearn.h"

#include <algorithm>

namespace tevalon
{
namespace
{
using Kind = ControlTarget::Kind;
} // namespace

// The resolved pointers count too: the same target can come to mean another node or gain object. A
// pending value doesn't, as it changes nothing about where the entry writes.
bool MidiLearn::Entry::resolvesLike (const Entry& other) const noexcept
{
    return binding.target == other.binding.target && binding.channel == other.binding.channel
           && binding.controller == other.binding.controller && gain == other.gain && node == other.node
           && parameter == other.parameter;
}

MidiLearn::MidiLearn (FilterGraph& g) : graph (g)
{
    graph.addChangeListener (this);
    refresh();
    // Attached after refresh, so the first block already finds the bindings.
    graph.liveEngine().setBlockControl (this);
    startTimer (pollMs);
}

MidiLearn::~MidiLearn()
{
    // Detached before the final takePending, which would miss values set by later blocks.
    graph.liveEngine().setBlockControl (nullptr);
    graph.removeChangeListener (this);
    takePending (*table);
}

//==============================================================================
void MidiLearn::controlBlock (const juce::MidiBuffer& incoming, int) noexcept
{
    // Under the graph's callback lock, which the message thread takes to replace the table.
    for (const auto metadata : incoming)
    {
        const auto* data = metadata.data;
        if (metadata.numBytes != 3 || (data[0] & 0xf0) != 0xb0)
            continue;
        const int channel = (data[0] & 0x0f) + 1;
        const int controller = data[1] & 0x7f;
        const int value = data[2] & 0x7f;
        // Status 0xb2 is channel 3; with controller 7 the key is 2 * 128 + 7 = 263.
        const int key = keyOf (channel, controller);

        if (learning.load (std::memory_order_relaxed))
        {
            // Cleared here, not on the message thread, so a second controller message in the same
            // block can't replace the learned one.
            learning.store (false, std::memory_order_relaxed);
            learnedKey.store (key, std::memory_order_release);
            continue;
        }

        // An unbound key has equal start and end; the extra last slot of starts closes the highest
        // key.
        for (int i = table->starts[(size_t) key]; i < table->starts[(size_t) key + 1]; ++i)
            apply (*table->entries[(size_t) i], value);
    }
}

void MidiLearn::apply (Entry& entry, int controllerValue) noexcept
{
    const auto kind = entry.binding.target.kind;
    const float value = midibindings::valueOfController (kind, controllerValue);
    switch (kind)
    {
        case Kind::connectionGain: graph.liveEngine().setGainFromBlock (*entry.gain, value); break;
        case Kind::bypass: entry.node->getLiveBypass().setFromBlock (value >= 0.5f); break;
        case Kind::sendAmount: entry.node->getLiveSendAmount().setFromBlock (value); break;
        case Kind::parameter: entry.parameter->setValue (value); break;
    }
    // Only the newest value is kept between polls. It is stored before the flag's release, so a
    // poll that sees the flag also sees the value.
    entry.pendingValue.store (controllerValue, std::memory_order_relaxed);
    anythingPending.store (true, std::memory_order_release);
}

//==============================================================================
void MidiLearn::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

void MidiLearn::refresh()
{
    // Comes before the early return, since starting a learn needn't change any binding.
    learning.store (graph.getMidiLearnTarget().has_value(), std::memory_order_relaxed);

    auto next = resolveBindings();
    if (sameAsPlaying (*next))
        return;
    pinTargets (*next);
    {
        const juce::ScopedLock sl (graph.processor().getCallbackLock());
        // Only pointers move under the lock; the old table is freed on this thread when refresh
        // returns.
        std::swap (table, next);
    }
    // No block reads the old table any more: what it still held for the document goes there.
    takePending (*next);
}

std::unique_ptr<MidiLearn::Table> MidiLearn::resolveBindings() const
{
    auto resolved = std::make_unique<Table>();
    for (auto& binding : graph.getMidiBindings())
    {
        if (! graph.hasControlTarget (binding.target))
            continue; // its node or connection is gone, for now
        auto entry = std::make_unique<Entry>();
        entry->binding = binding;
        const auto& t = binding.target;
        if (t.kind == Kind::connectionGain)
            entry->gain = graph.engine().getLiveGain (t.connection.source, t.connection.destination);
        else
            entry->node = graph.findNode (t.nodeId);
        // The entry's node reference keeps the owner of this raw pointer alive.
        if (t.kind == Kind::parameter)
            entry->parameter = entry->node->getProcessor()->getParameters()[t.parameterIndex];
        resolved->entries.push_back (std::move (entry));
    }

    auto& entries = resolved->entries;
    const auto keyOfEntry = [] (const auto& e) { return keyOf (e->binding.channel, e->binding.controller); };
    // Stable, so bindings sharing a controller apply in the document's order.
    std::stable_sort (entries.begin(), entries.end(),
                      [&] (const auto& a, const auto& b) { return keyOfEntry (a) < keyOfEntry (b); });
    size_t i = 0;
    // Entries at keys 5, 5 and 9 give starts of 0 up to key 5, 2 for keys 6 to 9, and 3 from key
    // 10 on.
    for (int key = 0; key <= numKeys; ++key)
    {
        resolved->starts[(size_t) key] = (int) i;
        while (i < entries.size() && keyOfEntry (entries[i]) == key)
            ++i;
    }
    return resolved;
}

bool MidiLearn::sameAsPlaying (const Table& next) const
{
    return std::equal (next.entries.begin(), next.entries.end(), table->entries.begin(), table->entries.end(),
                       [] (const auto& a, const auto& b) { return a->resolvesLike (*b); });
}

void MidiLearn::pinTargets (const Table& next)
{
    // A value the audio thread sets must have its gain stage or dry mix in every program.
    std::vector<ControlTarget> nowPinned;
    for (auto& entry : next.entries)
    {
        const auto& t = entry->binding.target;
        if (t.kind == Kind::connectionGain)
            graph.liveEngine().pinConnectionGain (t.connection, true);
        else if (t.kind == Kind::sendAmount)
            graph.liveEngine().pinSendAmount (t.nodeId, true);
        else
            continue;
        nowPinned.push_back (t);
    }
    // Going from {A, B} to {B, C} releases only A; B stays pinned throughout.
    for (auto& t : pinned)
        if (std::find (nowPinned.begin(), nowPinned.end(), t) == nowPinned.end())
        {
            if (t.kind == Kind::connectionGain)
                graph.liveEngine().pinConnectionGain (t.connection, false);
            else
                graph.liveEngine().pinSendAmount (t.nodeId, false);
        }
    pinned = std::move (nowPinned);
}

//==============================================================================
void MidiLearn::takeFromAudioThread()
{
    if (const int key = learnedKey.exchange (-1, std::memory_order_acquire); key >= 0)
        if (const auto target = graph.getMidiLearnTarget())
            graph.bindMidi (*target, key / 128 + 1, key % 128);

    // The flag is cleared before the entries are read, so a value arriving meanwhile raises it
    // again and isn't lost.
    if (anythingPending.exchange (false, std::memory_order_acquire))
        takePending (*table);
}

void MidiLearn::takePending (Table& from)
{
    for (auto& entry : from.entries)
        if (const int value = entry->pendingValue.exchange (-1, std::memory_order_relaxed); value >= 0)
            graph.setFromControl (entry->binding.target,
                                  midibindings::valueOfController (entry->binding.target.kind, value));
}
} // namespace tevalon
