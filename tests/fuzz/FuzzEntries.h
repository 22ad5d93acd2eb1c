// What each fuzz target does with one input, shared with the ordinary tests that replay the
// corpus: the same entry points the program and the render tool use, and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tevalon::fuzz
{
/** Reads the bytes as a graph or four-graph file, then walks every graph the way loading
    does: its filters' numbers and state texts and its connections' numbers. */
void readGraphFile (const uint8_t* data, size_t size);

/** Decodes the bytes, when they are text, as a "STATE" text. */
void decodeStateText (const uint8_t* data, size_t size);

/** Opens the bytes as the render tool's input and reads every frame they hold. */
void readRenderInput (const uint8_t* data, size_t size);
} // namespace tevalon::fuzz
