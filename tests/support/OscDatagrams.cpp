/*
 * Builds OSC packets as raw bytes: the chained calls of an OscMessage collect type tags and
 * encoded arguments separately, and bytes() joins address, tags and arguments in that order. Tags
 * are not checked against the arguments, so a test can make the two disagree.
 */
#include "OscDatagrams.h"

#include <cstring>

namespace tevalon::test
{
namespace
{
// Pads by the length of the whole buffer, so that length must be a multiple of 4 on entry. In an
// empty buffer "abc" takes 4 bytes and "abcd" takes 8.
void appendPadded (Bytes& bytes, std::string_view text)
{
    bytes.insert (bytes.end(), text.begin(), text.end());
    // At least one zero, up to a whole 4-byte word.
    do
        bytes.push_back (0);
    while (bytes.size() % 4 != 0);
}

void append32 (Bytes& bytes, std::uint32_t value)
{
    // Highest byte first whatever the machine's own order: 0x01020304 is appended as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back ((std::uint8_t) (value >> shift));
}
} // namespace

OscMessage::OscMessage (std::string_view path) : address (path) {}

OscMessage& OscMessage::i (std::int32_t value)
{
    typeTags += 'i';
    append32 (arguments, (std::uint32_t) value);
    return *this;
}

OscMessage& OscMessage::f (float value)
{
    typeTags += 'f';
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    append32 (arguments, bits);
    return *this;
}

OscMessage& OscMessage::s (std::string_view text)
{
    typeTags += 's';
    appendPadded (arguments, text);
    return *this;
}

OscMessage& OscMessage::tags (std::string_view typeTagsToWrite)
{
    typeTags = typeTagsToWrite;
    return *this;
}

Bytes OscMessage::bytes() const
{
    Bytes result;
    appendPadded (result, address);
    appendPadded (result, typeTags);
    result.insert (result.end(), arguments.begin(), arguments.end());
    return result;
}

Bytes oscBundle (const std::vector<Bytes>& elements)
{
    Bytes result;
    appendPadded (result, "#bundle");
    append32 (result, 0);
    append32 (result, 1); // the time tag that means "at once"
    for (const auto& element : elements)
    {
        append32 (result, (std::uint32_t) element.size());
        result.insert (result.end(), element.begin(), element.end());
    }
    return result;
}

Bytes withoutLast (Bytes bytes, size_t n)
{
    // Cutting as many bytes as there are, or more, gives an empty result; the plain unsigned
    // subtraction would wrap round.
    bytes.resize (bytes.size() > n ? bytes.size() - n : 0);
    return bytes;
}
} // namespace tevalon::test
