// The framework's Base64 variant of "STATE" texts, and the bound on declared byte counts.
#include "DocumentFixtures.h"

#include "documents/StateEncoding.h"

#include <random>

namespace tevalon::test
{
namespace
{
juce::MemoryBlock bytes (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

/** The bytes as a string: the framework's own comparison of two empty blocks passes null to memcmp. */
std::string bytesOf (const juce::MemoryBlock& block)
{
    return block.isEmpty() ? std::string() : std::string (static_cast<const char*> (block.getData()), block.getSize());
}

juce::MemoryBlock frameworkDecode (const juce::String& text)
{
    juce::MemoryBlock block;
    block.fromBase64Encoding (text);
    return block;
}
} // namespace

TEST (StateEncoding, KnownTexts)
{
    EXPECT_EQ (encodeState ({}), "0.");
    EXPECT_EQ (encodeState (bytes ("abc")), "3.gI1X");
    EXPECT_EQ (bytesOf (decodeState ("3.gI1X")), "abc");
    EXPECT_EQ (decodeState ("0.").getSize(), 0u);
}

TEST (StateEncoding, RoundTripsAndAgreesWithTheFrameworkDecoder)
{
    std::mt19937 random (7);
    for (int length = 0; length < 70; ++length)
    {
        juce::MemoryBlock block ((size_t) length);
        for (size_t i = 0; i < block.getSize(); ++i)
            block[i] = (char) random();

        const auto text = encodeState (block);
        EXPECT_EQ (bytesOf (decodeState (text)), bytesOf (block)) << text;
        EXPECT_EQ (bytesOf (decodeState (text)), bytesOf (frameworkDecode (text))) << text;
    }
}

TEST (StateEncoding, TextsNotInTheEncodingDecodeAsTheFrameworkDoesWhileInBounds)
{
    // Declared counts the characters can reach, foreign characters (skipped or read as
    // zero, as the framework does), white space around the count.
    for (const char* text :
         {"", "abc", "2.gI1X", "3.g I\n1X", "3.g:I1X", "  3.gI1X", "1.!!!g", "3.gI1X{", "4.gI1XAB", "3", ".gI1X"})
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (bytesOf (decodeState (text)), bytesOf (frameworkDecode (text)));
    }
}

TEST (StateEncoding, DeclaredCountsAreBoundedByWhatTheCharactersReach)
{
    const struct
    {
        const char* text;
        const char* expected;
        size_t size;
    } cases[] = {
        {"4000000000.", "", 0},        // wraps to a negative int in the framework's parser
        {"4000000000.gI1X", "abc", 3}, //
        {"99999999999999999999999999.gI1X", "abc", 3},
        {"2147483647.gI", "a", 2}, // 12 bits reach into a second byte
        {"5.gI1X", "abc", 3},      // the zero bytes beyond the characters are not made up
        {"-1.gI1X", "", 0},        // a negative count declares nothing
        {"1.", "", 0},
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto block = decodeState (c.text);
        ASSERT_EQ (block.getSize(), c.size);
        EXPECT_EQ (bytesOf (block).substr (0, std::strlen (c.expected)), c.expected);
    }
}
} // namespace tevalon::test
