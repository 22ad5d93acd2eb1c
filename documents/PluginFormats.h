#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tevalon
{
/** Registers every plug-in format the program hosts: the framework's formats of this build
    first, then the built-in "Internal" format. The program and the tools set up their format
    managers only through this, so that a new format needs adding in one place. */
void addPluginFormats (juce::AudioPluginFormatManager& formatManager);
} // namespace tevalon
