#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace tevalon
{
/** The settings file's application name: the program's name, with "64" in a 64-bit build,
    so that the two builds keep apart settings. */
juce::String settingsApplicationName();

/** The options of the program's settings store. With a folder given, the file lies in that
    folder instead of the one the framework chooses for this platform (tests and tools use
    this to keep away from the user's real settings). */
juce::PropertiesFile::Options makeAppSettingsOptions (const juce::File& folder = {});

/** The program-wide settings store: the store installed last, or, while none is installed,
    a store with the program's options that is made on first use and lives until shutdown.
    Message thread only. */
juce::ApplicationProperties& getAppSettings();

/** Makes getAppSettings() return this store (not owned) until another one is installed;
    nullptr goes back to the default store. The application object installs its own store,
    tests and tools install one in a folder of their own. */
void installAppSettings (juce::ApplicationProperties* store);
} // namespace tevalon
