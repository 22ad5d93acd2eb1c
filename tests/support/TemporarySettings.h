#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace tevalon::test
{
/** Keeps the program's settings in a temporary folder for the whole run of a
    test runner, so that no test touches the user's real settings file. Call
    once per runner, at static initialisation; the folder goes at the end. */
bool useTemporarySettings (const char* folderPrefix);

/** The temporary store installed by useTemporarySettings. */
juce::ApplicationProperties& testSettings();
} // namespace tevalon::test
