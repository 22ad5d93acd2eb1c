#pragma once

#include "GraphTypes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <compare>
#include <memory>
#include <vector>

namespace tevalon
{
/** A value the message thread sets and the audio thread follows from its next block on,
    without a rebuild: a connection's gain, a node's send amount, a node's bypass.

    The message thread writes it (`set`); so may a block control bound to it, on the audio
    thread at the start of a block, before the program reads it (`setFromBlock`). The audio
    thread reads it and keeps `applied`, the value its last block ended on, so that it can
    ramp from there. It lives
    where no rebuild moves it (a node, or the shared record of a connection), so every
    program that applies it, old or new, starts from where the last block ended. */
template <typename T> struct LiveValue
{
    static_assert (std::atomic<T>::is_always_lock_free);

    explicit LiveValue (T initial) noexcept : target (initial), applied (initial) {}

    // Message thread.
    void set (T value) noexcept { target.store (value, std::memory_order_relaxed); }
    T get() const noexcept { return target.load (std::memory_order_relaxed); }

    /** Before any program has applied the value: it starts at the new one, without a ramp. */
    void resetTo (T value) noexcept
    {
        set (value);
        applied = value;
    }

    // Audio thread.
    T next() const noexcept { return target.load (std::memory_order_relaxed); }
    void setFromBlock (T value) noexcept { target.store (value, std::memory_order_relaxed); }

    std::atomic<T> target;
    T applied;
};

/** A connection's gain, shared by the two ends of its link in the graph and by every program
    that applies it. `staged` says whether the newest program has a gain stage for the
    connection: a connection at exactly 1 has none (it costs nothing), so its first change
    away from 1 is the one gain edit that builds. `pinned` (message thread) keeps a stage in
    every program, even at 1, for a gain that a block control sets from the audio thread. */
struct LiveGain : LiveValue<float>, std::enable_shared_from_this<LiveGain>
{
    using LiveValue<float>::LiveValue;
    std::atomic<bool> staged{false};
    std::atomic<bool> pinned{false};
};

using LiveGainPtr = std::shared_ptr<LiveGain>;

/** Multiplies n samples by a gain that goes from `start` (exclusive) to `end` (reached at the
    last sample) in equal steps; with equal ends, by that gain. */
template <typename FloatType>
void multiplyRamped (FloatType* samples, const FloatType* source, float start, float end, int n) noexcept
{
    if (start == end)
    {
        juce::FloatVectorOperations::multiply (samples, source, (FloatType) end, n);
        return;
    }
    const double step = ((double) end - (double) start) / (double) n;
    for (int i = 0; i < n; ++i)
        samples[i] = source[i] * (FloatType) ((double) start + step * (double) (i + 1));
}

/** Adds n samples times a gain ramped as multiplyRamped does. */
template <typename FloatType>
void addRamped (FloatType* destination, const FloatType* source, float start, float end, int n) noexcept
{
    if (start == end)
    {
        juce::FloatVectorOperations::addWithMultiply (destination, source, (FloatType) end, n);
        return;
    }
    const double step = ((double) end - (double) start) / (double) n;
    for (int i = 0; i < n; ++i)
        destination[i] += source[i] * (FloatType) ((double) start + step * (double) (i + 1));
}

/** The samples a compensating delay holds between blocks: the state a rebuild carries over
    to the new program when the delayed path and its length stay the same. */
template <typename FloatType> struct DelayLine
{
    explicit DelayLine (int delay) : samples ((size_t) juce::jmax (1, delay), FloatType()) {}

    std::vector<FloatType> samples;
    int position = 0; // audio thread
};

/** Which delay a line belongs to: a connection's signal (source and destination) or a
    node's dry input channel for its send mix (source: the node's input channel), and its
    length. Two programs with a line of the same key delay the same signal by the same
    amount, so the new one takes the old one's line. */
struct DelayKey
{
    enum class Kind : unsigned char
    {
        connection,
        dryInput
    };

    Kind kind = Kind::connection;
    NodeChannel source;
    NodeChannel destination;
    int delay = 0;

    auto operator<=> (const DelayKey& other) const noexcept
    {
        const auto tie = [] (const DelayKey& k)
        {
            return std::tuple (k.kind, k.source.nodeId, k.source.channelIndex, k.destination.nodeId,
                               k.destination.channelIndex, k.delay);
        };
        return tie (*this) <=> tie (other);
    }
    bool operator== (const DelayKey& other) const noexcept { return (*this <=> other) == 0; }
};

/** A program's delay lines by key, for the next program to take over. Written while the
    program is built; read only afterwards (message thread, or whichever thread builds). */
template <typename FloatType> class DelayLineStore
{
public:
    using LinePtr = std::shared_ptr<DelayLine<FloatType>>;

    /** The line of a key: the previous program's, when it had one of that key, else a new
        silent one. Every key is asked for once per program. */
    LinePtr take (const DelayKey& key, const DelayLineStore* previous)
    {
        LinePtr line = previous != nullptr ? previous->find (key) : nullptr;
        if (line == nullptr)
            line = std::make_shared<DelayLine<FloatType>> (key.delay);
        lines.push_back ({key, line});
        sorted = false;
        return line;
    }

    /** Called once the program is built: look-ups from then on are binary searches. */
    void finish()
    {
        std::sort (lines.begin(), lines.end(), [] (auto& a, auto& b) { return a.first < b.first; });
        sorted = true;
    }

    LinePtr find (const DelayKey& key) const
    {
        if (! sorted)
            return nullptr;
        const auto it = std::lower_bound (lines.begin(), lines.end(), key,
                                          [] (auto& entry, const DelayKey& k) { return entry.first < k; });
        return it != lines.end() && it->first == key ? it->second : nullptr;
    }

private:
    std::vector<std::pair<DelayKey, LinePtr>> lines;
    bool sorted = false;
};
} // namespace tevalon
