#pragma once

#include "OscAddresses.h"
#include "documents/FilterGraph.h"

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace tevalon
{
/** Where a datagram came from: the address its answers go to. */
struct OscSender
{
    sockaddr_storage address{};
    socklen_t length = 0;
};

/** Turns OSC datagrams into calls of the four graphs' control entry
    (FilterGraph::setFromControl), and answers a stream's "graph" request to its sender.
    The socket and the fuzz target hand every datagram to handleDatagram, the one way in.

    A datagram is an OSC message or bundle. Its form is checked whole before anything
    applies: a datagram too large, truncated, of a bundle nested too deep, or holding a
    message to an unknown address, with other argument types, or with a value out of range
    or not finite, changes nothing and counts as one refusal. The messages of a datagram so
    taken then apply in order, and each one whose graph refuses it (no such node, connection
    or parameter) counts as one refusal. A bundle's time tag is not waited for: it applies
    at once.

    Made, used and destroyed on the message thread; the graphs must outlive it. */
class OscControl
{
public:
    using Graphs = std::array<FilterGraph*, osc::numStreams>;
    /** Sends one datagram to a sender (an answer). */
    using Send = std::function<void (const OscSender& to, const void* data, size_t size)>;

    /** A controller's datagram is a few dozen bytes; a bundle of a fader bank a few hundred. */
    static constexpr size_t largestDatagram = 8192;
    /** Bundles in bundles, at most this deep (the outermost is 1). */
    static constexpr int deepestBundle = 4;

    OscControl (Graphs graphs, Send send);

    void handleDatagram (const void* data, size_t size, const OscSender& sender);

    /** Datagrams and messages refused since the start. */
    std::uint64_t refusedCount() const noexcept { return refused; }

private:
    /** One message of a datagram, read and checked, not yet applied. */
    struct Taken
    {
        osc::Match match;
        float value = 0.0f;
    };

    bool takeElement (const std::uint8_t* data, size_t size, int depth, std::vector<Taken>& taken) const;
    bool takeBundle (const std::uint8_t* data, size_t size, int depth, std::vector<Taken>& taken) const;
    bool takeMessage (const std::uint8_t* data, size_t size, std::vector<Taken>& taken) const;
    bool apply (const Taken& message, const OscSender& sender);
    void describeGraph (int stream, const OscSender& sender);

    Graphs graphs;
    Send send;
    std::uint64_t refused = 0;

    JUCE_DECLARE_NON_COPYABLE (OscControl)
};
} // namespace tevalon
