#pragma once

#include "IsolationProtocol.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace tevalon::isolation
{
/** What a test's child may do to its replies before it sends them, to show that the program
    survives a child that writes what does not fit. None in the real child. */
struct ChildFaults
{
    std::function<void (SharedBlock&)> beforeReply;
};

/** The child's side of an isolated plug-in, its whole life: takes the control socket and the
    shared block from the descriptors the program passed, loads the plug-in the program
    names, serves its blocks on a processing thread of its own and everything else on this
    thread, which must be the framework's message thread (the plug-in's editor opens in a
    top-level window of this process). Returns the exit code once the program closes the
    socket; the caller then ends the process without unloading the plug-in. */
int runIsolatedChild (juce::AudioPluginFormatManager& formats, const ChildFaults& faults = {});
} // namespace tevalon::isolation
