#pragma once

#include "documents/FilterGraph.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace tevalon
{
/** MIDI learn and the controllers it binds, for one stream.

    The stream's graph calls it at the start of every block with the block's incoming MIDI
    (the device's input and the JACK port alike). A controller bound to a value sets it in
    that block: a gain or a send amount it drives is pinned, so no build is needed, a bypass
    switches, a parameter is set. What it set is then handed to the message thread, which
    sets it in the document (setFromControl: marks it changed, so the autosave stores it, and
    makes no undo step). While the document has a learn target (FilterGraph::startMidiLearn),
    the next controller message binds it instead.

    Lifetime: it attaches itself to the graph in its constructor and detaches in its
    destructor; the graph must outlive it. Message thread, but for the block control. */
class MidiLearn : private BlockControl, private juce::ChangeListener, private juce::Timer
{
public:
    static constexpr int pollMs = 40;

    explicit MidiLearn (FilterGraph& graph);
    ~MidiLearn() override;

    /** Takes over what the audio thread handed on (the timer does this every pollMs). */
    void takeFromAudioThread();

private:
    /** A binding as the audio thread applies it. */
    struct Entry
    {
        MidiBinding binding;
        LiveGainPtr gain;                          // connectionGain
        AudioProcessorGraph::Node::Ptr node;       // the others
        juce::AudioProcessorParameter* parameter{}; // parameter
        std::atomic<int> pendingValue{-1};         // the newest controller value not yet taken

        bool resolvesLike (const Entry& other) const noexcept;
    };

    static constexpr int numKeys = 16 * 128; // channel and controller
    static int keyOf (int channel, int controller) noexcept { return (channel - 1) * 128 + controller; }

    /** Entries sorted by key, and where each key's entries start. */
    struct Table
    {
        std::vector<std::unique_ptr<Entry>> entries;
        std::array<int, numKeys + 1> starts{};
    };

    void controlBlock (const juce::MidiBuffer& incoming, int numSamples) noexcept override;
    void apply (Entry& entry, int controllerValue) noexcept;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override { takeFromAudioThread(); }

    void refresh();
    std::unique_ptr<Table> resolveBindings() const;
    bool sameAsPlaying (const Table& table) const;
    void pinTargets (const Table& table);
    void takePending (Table& table);

    FilterGraph& graph;
    std::unique_ptr<Table> table = std::make_unique<Table>(); // what the audio thread reads
    std::vector<ControlTarget> pinned;

    // Audio thread to message thread.
    std::atomic<bool> learning{false};
    std::atomic<int> learnedKey{-1};
    std::atomic<bool> anythingPending{false};
    static_assert (std::atomic<int>::is_always_lock_free);

    JUCE_DECLARE_NON_COPYABLE (MidiLearn)
};
} // namespace tevalon
