#include "FuzzEntries.h"

#include "documents/GraphReader.h"
#include "documents/RenderInput.h"
#include "documents/StateEncoding.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace tevalon::fuzz
{
namespace
{
/** A fault the sanitizers would not see: a number that escaped as infinite or not a number. */
void requireFinite (double value)
{
    if (! std::isfinite (value))
        std::abort();
}

void walkGraph (const juce::XmlElement& graph)
{
    for (auto* child : graph.getChildIterator())
    {
        if (child->hasTagName ("FILTER"))
        {
            for (auto* attribute : {"x", "y"})
                requireFinite (graphreader::finiteNumber (*child, attribute));
            if (auto* state = child->getChildByName ("STATE"))
                decodeState (state->getAllSubText());
        }
        else if (child->hasTagName ("CONNECTION"))
        {
            requireFinite (graphreader::finiteNumber (*child, "volume", 1.0));
        }
    }
}
} // namespace

void readGraphFile (const uint8_t* data, size_t size)
{
    const auto reading = graphreader::parse (data, size);
    if (reading.element == nullptr)
        return;

    if (reading.element->hasTagName ("FOURGRAPHS"))
        for (auto* graph : graphreader::childGraphs (*reading.element, 4))
            walkGraph (*graph);
    else
        walkGraph (*reading.element);
}

void decodeStateText (const uint8_t* data, size_t size)
{
    // A graph file's text reaches the decoder only as valid UTF-8.
    const auto* text = reinterpret_cast<const char*> (data);
    if (size > (size_t) std::numeric_limits<int>::max() || ! juce::CharPointer_UTF8::isValidString (text, (int) size))
        return;

    const auto block = decodeState (juce::String::fromUTF8 (text, (int) size));
    // The block never grows past what the characters can fill.
    if (block.getSize() > size)
        std::abort();
}

void readRenderInput (const uint8_t* data, size_t size)
{
    RenderInput input;
    if (input.open (std::make_unique<juce::MemoryInputStream> (data, size, false)).failed())
        return;

    // No uncompressed file holds more frames than it has bytes. A compressed one spends bytes on
    // every block its codec decodes (a FLAC frame holds at most 65535 samples a channel, a
    // Vorbis packet at most 4096), so its bytes bound its frames too, only more loosely.
    const auto framesPerByte = input.isCompressed() ? (juce::int64) 65536 : (juce::int64) 1;
    const auto mostFrames = framesPerByte * (juce::int64) size;
    constexpr int blockSize = 512;
    juce::AudioBuffer<float> block (input.getNumChannels(), blockSize);
    juce::int64 framesHeld = 0;
    while (const int frames = input.readNext (block, blockSize))
        if ((framesHeld += frames) > mostFrames)
            std::abort();
}
} // namespace tevalon::fuzz
