#pragma once

#include <juce_core/juce_core.h>

namespace tevalon
{
/** The program file of this process, found through the process itself: never through the
    current folder or the name the program was started by. */
juce::File runningExecutableFile();

/** A helper program that belongs to a program file (the scanner, the plug-in host): the one
    beside it (a build folder), else the one in the install's private folder
    (PREFIX/bin/Tevalon -> PREFIX/lib/tevalon/NAME). When neither exists, the one beside it,
    which callers then find missing. */
juce::File findHelperProgram (const juce::File& programFile, const char* name);
} // namespace tevalon
