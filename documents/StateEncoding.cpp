#include "StateEncoding.h"

#include <cstdint>
#include <limits>

namespace tevalon
{
namespace
{
/** Value of each character from '+' (43) upwards; characters in this range that are not
    part of the alphabet count as 0, characters outside it are skipped, as the framework does. */
constexpr int firstCodedChar = 43;
constexpr signed char decodingTable[] = {
    63, 0,  0,  0,  0,  53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 0,  0,  0,  0,  0,  0,  0,  1,  2,  3,  4, 5,
    6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 0,  0,  0,  0,  0, 0,
    27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52};
constexpr int numCodedChars = (int) sizeof (decodingTable);

int codedValue (juce::juce_wchar c)
{
    const auto index = (int64_t) c - firstCodedChar;
    return index >= 0 && index < numCodedChars ? decodingTable[index] : -1;
}

/** The count before the full stop, read like the framework reads integers (leading white
    space, an optional minus, then digits) but without wrapping: it saturates instead. */
uint64_t declaredByteCount (juce::String::CharPointerType text, juce::String::CharPointerType dot)
{
    text = text.findEndOfWhitespace();
    if (text != dot && *text == '-')
        return 0;

    uint64_t count = 0;
    constexpr auto limit = std::numeric_limits<uint64_t>::max() / 10 - 9;
    for (; text != dot && *text >= '0' && *text <= '9'; ++text)
        count = count < limit ? count * 10 + (uint64_t) (*text - '0') : std::numeric_limits<uint64_t>::max();
    return count;
}
} // namespace

juce::String encodeState (const juce::MemoryBlock& state)
{
    return state.toBase64Encoding();
}

juce::MemoryBlock decodeState (const juce::String& text)
{
    juce::MemoryBlock block;
    const auto start = text.getCharPointer();
    const int dotIndex = text.indexOfChar ('.');
    if (dotIndex < 0)
        return block;

    const auto dot = start + dotIndex;
    const auto characters = dot + 1;

    uint64_t numCodedCharacters = 0;
    for (auto p = characters; ! p.isEmpty(); ++p)
        if (codedValue (*p) >= 0)
            ++numCodedCharacters;

    const uint64_t reachableBytes = (numCodedCharacters * 6 + 7) / 8;
    block.setSize ((size_t) juce::jmin (declaredByteCount (start, dot), reachableBytes), true);

    size_t bitPosition = 0;
    for (auto p = characters; ! p.isEmpty(); ++p)
    {
        const int value = codedValue (*p);
        if (value < 0)
            continue;
        block.setBitRange (bitPosition, 6, value);
        bitPosition += 6;
    }
    return block;
}
} // namespace tevalon
