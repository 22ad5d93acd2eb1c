#pragma once

#include <cstdint>
#include <tuple>

namespace tevalon
{
/** Identifies a node within one graph. 0 means "no node" (or, for addNode, "allocate one"). */
using NodeId = std::uint32_t;

/** The channel index that stands for a node's MIDI stream. */
inline constexpr int midiChannel = 0x1000;

/** Node ids from here upwards are reserved for the sequence builder's slot states. */
inline constexpr NodeId anonymousSlotId = 0x7FFFFFFD;
inline constexpr NodeId emptySlotId = 0x7FFFFFFE;
inline constexpr NodeId freeSlotId = 0x7FFFFFFF;

/** One end of a connection: a node and one of its channels (audio from 0, or midiChannel). */
struct NodeChannel
{
    NodeId nodeId = 0;
    int channelIndex = 0;

    bool isMidi() const noexcept { return channelIndex == midiChannel; }

    bool operator== (const NodeChannel& other) const noexcept
    {
        return nodeId == other.nodeId && channelIndex == other.channelIndex;
    }
    bool operator!= (const NodeChannel& other) const noexcept { return ! operator== (other); }
};

/** A connection from an output channel to an input channel, with a linear gain.
    Equality and order look at the endpoints only; the volume never takes part. */
struct Connection
{
    NodeChannel source;
    NodeChannel destination;
    float volume = 1.0f;

    bool operator== (const Connection& other) const noexcept
    {
        return source == other.source && destination == other.destination;
    }
    bool operator!= (const Connection& other) const noexcept { return ! operator== (other); }

    bool operator<(const Connection& other) const noexcept
    {
        return std::make_tuple (source.nodeId, destination.nodeId, source.channelIndex, destination.channelIndex) <
               std::make_tuple (other.source.nodeId, other.destination.nodeId, other.source.channelIndex,
                                other.destination.channelIndex);
    }
};
} // namespace tevalon
