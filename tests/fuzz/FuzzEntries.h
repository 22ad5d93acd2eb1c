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

/** How many whole messages the program took from a child's bytes, and refused. */
struct ChildMessages
{
    int taken = 0;
    int refused = 0;
};

/** Sends the bytes down a control socket as an isolated plug-in's child would, and reads each
    message the program's end takes out of them as a reply or a note. */
ChildMessages readChildMessages (const uint8_t* data, size_t size);

/** What the OSC control did with one datagram. */
struct OscOutcome
{
    bool graphsChanged = false;
    bool refused = false;
};

/** Hands the bytes, as a datagram from 127.0.0.1, to the program's OSC control of four small
    graphs (made on first use and kept, so that one datagram's changes meet the next), then
    checks that every value of every graph is one the control may set. */
OscOutcome controlByOsc (const uint8_t* data, size_t size);
} // namespace tevalon::fuzz
