#pragma once

#include "documents/ControlTarget.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tevalon::osc
{
/** What a message to one of the program's addresses asks for. */
enum class Request
{
    setBypass,         // i: 0 or 1
    setSendAmount,     // f: 0..1
    setParameter,      // f: 0..1
    setConnectionGain, // f: dB, silenceDb or less is silence
    describeGraph      // no arguments: the stream's nodes and connections to the sender
};

/** One address of the program: its shape, with '#' for each number in it, the type tags
    its arguments must have, and what it asks for. A new address is one more row. */
struct Address
{
    const char* pattern;
    const char* typeTags;
    Request request;
};

/** Every address, in one table. */
std::span<const Address> addresses();

inline constexpr int numStreams = 4;
inline constexpr float silenceDb = -100.0f, loudestDb = 12.0f;

/** An address matched against the table: its row, and its numbers in the order they come
    (the stream first). Numbers are plain decimal digits, at most nine of them, so every one
    fits a NodeId and an int. */
struct Match
{
    const Address* address = nullptr;
    std::array<std::uint32_t, 6> numbers{};
    int count = 0;

    int stream() const noexcept { return (int) numbers[0]; }
};

/** The row an OSC address matches, with its numbers; nothing when it matches no row, or
    names a stream other than 1 to 4. Patterns are not expanded: '*' or '{' in an address
    matches nothing. */
std::optional<Match> matchAddress (std::string_view address);

/** The target of a matched address that sets a value (not describeGraph). */
ControlTarget targetOf (const Match& match);

/** The value setFromControl takes for an argument sent to an address: bypass as 0 or 1,
    a gain in dB as linear (silence at or below silenceDb). Nothing for a value out of the
    address's range or not finite. */
std::optional<float> valueFor (Request request, float argument);
} // namespace tevalon::osc
