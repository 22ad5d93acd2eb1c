#pragma once

#include <juce_core/juce_core.h>

namespace tevalon
{
/** A processor state as the "STATE" text of a graph file: the framework's own Base64
    variant ("<byte count>.<characters>"), not the published Base64. */
juce::String encodeState (const juce::MemoryBlock& state);

/** Decodes a "STATE" text. Bytes are filled as the framework's decoder fills them, but the
    block never grows past the bytes that the text's characters can reach: a declared count
    beyond that (or a negative one, which declares nothing) would otherwise make the decoder
    try to allocate gigabytes. A text without a full stop gives no bytes. */
juce::MemoryBlock decodeState (const juce::String& text);
} // namespace tevalon
