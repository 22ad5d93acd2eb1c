// OSC datagrams written byte by byte for the tests, so that a test can also cut, pad or bend
// them into what no OSC library would send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tevalon::test
{
using Bytes = std::vector<std::uint8_t>;

/** An OSC message: its address, its type tags as the arguments are added (",i", ",f", ...),
    and the arguments in network order. */
class OscMessage
{
public:
    explicit OscMessage (std::string_view address);

    OscMessage& i (std::int32_t value);
    OscMessage& f (float value);
    OscMessage& s (std::string_view text);
    /** Replaces the type tags written with these (a message whose tags lie). */
    OscMessage& tags (std::string_view typeTags);

    Bytes bytes() const;
    operator Bytes() const { return bytes(); }

private:
    std::string address, typeTags = ",";
    Bytes arguments;
};

/** A bundle ("#bundle", time tag "now") of the elements, each after its size. */
Bytes oscBundle (const std::vector<Bytes>& elements);

/** The bytes without their last n. */
Bytes withoutLast (Bytes bytes, size_t n);
} // namespace tevalon::test
