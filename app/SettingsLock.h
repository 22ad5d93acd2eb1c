#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tevalon
{
/** A lock on a settings file, held in a file beside it ("<settings file>.lock") for as long as
    this object lives, and let go by the system when the program ends however it ends.

    Every program that autosaves into a settings file holds it, since two programs storing
    their graphs into one file undo each other's edits. The windowed program shares it with
    other windows (any number of them may run on one settings file, each seeing the others'
    edits only at its next start), while the headless program, which runs unattended, holds it
    alone: it does not start beside any other program on the same settings, and no window
    starts beside it. */
class SettingsLock
{
public:
    enum class Kind
    {
        shared,
        exclusive
    };

    /** The lock, or nothing when another program holds it in a way that refuses this one.
        Where no lock file can be made (a folder the user may not write), nothing is held and
        the program runs as it did before there was a lock. */
    static std::unique_ptr<SettingsLock> take (const juce::File& settingsFile, Kind kind);

    ~SettingsLock();

    /** The lock file beside a settings file. */
    static juce::File lockFileFor (const juce::File& settingsFile);

private:
    explicit SettingsLock (int descriptor) : fd (descriptor) {}

    const int fd;

    JUCE_DECLARE_NON_COPYABLE (SettingsLock)
};
} // namespace tevalon
