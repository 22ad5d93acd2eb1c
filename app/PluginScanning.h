#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tevalon
{
/** The settings key of the known plug-in list (the framework's "KNOWNPLUGINS" XML, exclusion
    list included). */
inline constexpr const char* pluginListKey = "pluginList";

/** The file that records the plug-in file being scanned in this process, so that a file that
    took the program down is excluded at the next scan. It lies beside the settings file. */
inline constexpr const char* crashProtectionFileName = "RecentlyCrashedPluginsList";

/** The scanner executable's file name (see findScannerExecutable for where it is looked for). */
inline constexpr const char* scannerExecutableName = "tevalon-plugin-scanner";

juce::File crashProtectionFile (const juce::PropertiesFile& settings);

/** Replaces the list's types and exclusion list with those stored under "pluginList"; a
    missing or unreadable entry leaves the list as it is. */
void restoreKnownPlugins (juce::KnownPluginList& list, const juce::PropertiesFile& settings);

/** Stores the list under "pluginList" and writes the settings file at once, not on the
    store's timer: a scan that later takes the program down must not lose what it found. */
void storeKnownPlugins (const juce::KnownPluginList& list, juce::PropertiesFile& settings);

/** Stores a list after every change it broadcasts (see storeKnownPlugins). The list must
    outlive the keeper. */
class KnownPluginListKeeper : private juce::ChangeListener
{
public:
    KnownPluginListKeeper (juce::KnownPluginList& list, juce::PropertiesFile& settings);
    ~KnownPluginListKeeper() override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::KnownPluginList& knownPlugins;
    juce::PropertiesFile& settingsFile;

    JUCE_DECLARE_NON_COPYABLE (KnownPluginListKeeper)
};

//==============================================================================
/** The program file of this process, found through the process itself: never through the
    current folder or the name the program was started by. */
juce::File runningExecutableFile();

/** The scanner that belongs to a program file: the one beside it (a build folder), else the
    one in the install's private folder (PREFIX/bin/Tevalon ->
    PREFIX/lib/tevalon/tevalon-plugin-scanner). When neither exists, the one beside it, which
    callers then find missing. */
juce::File findScannerExecutable (const juce::File& programFile);

/** The scanner of the running program (see findScannerExecutable). */
juce::File defaultScannerExecutable();

/** Scans each plug-in file in a child process that runs the scanner executable, so that a
    plug-in that crashes or hangs while it is scanned takes only the child down. The file then
    goes onto the list's exclusion list (the framework does that when this reports a crash).
    Formats that the child does not have, trivial formats, and every format when the
    executable is missing are scanned in this process, where the crash-protection file of the
    directory scan is what protects the program. Safe to call from several scanning threads. */
class OutOfProcessPluginScanner : public juce::KnownPluginList::CustomScanner
{
public:
    static constexpr int defaultTimeoutMs = 30000;

    explicit OutOfProcessPluginScanner (juce::File scannerExecutable = defaultScannerExecutable(),
                                        int timeoutMs = defaultTimeoutMs);

    bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    /** How the last scan of a file in a child process ended; for the scanner's callers. */
    enum class Outcome
    {
        scanned,      // the child listed the file's types (perhaps none)
        crashed,      // the child died without a complete answer
        timedOut,     // the child was still busy after the time-out, and was killed
        cancelled,    // the scan was abandoned while the child ran, and it was killed
        notAvailable, // no child could run or it lacks the format: scan in this process
    };

    /** Runs the child for one file; on `scanned`, fills the result. */
    Outcome scanInChildProcess (const juce::String& formatName, const juce::String& fileOrIdentifier,
                                juce::OwnedArray<juce::PluginDescription>& result) const;

private:
    enum class Wait
    {
        finished,
        timedOut,
        cancelled
    };

    Wait waitForChild (juce::ChildProcess& child) const;

    const juce::File executable;
    const int timeout;
};

/** Makes the list scan out of process from now on. */
void useOutOfProcessScanning (juce::KnownPluginList& list, juce::File scannerExecutable = defaultScannerExecutable());

/** The framework's plug-in list component on the program's crash-protection file and
    settings (where it keeps the last scanned folders). */
std::unique_ptr<juce::PluginListComponent> createPluginListComponent (juce::AudioPluginFormatManager& formats,
                                                                      juce::KnownPluginList& list,
                                                                      juce::PropertiesFile& settings);

//==============================================================================
/** The scanner executable's work, given its arguments (format name, file or identifier,
    result file): lists the file's plug-in types through the program's own formats and writes
    them to the result file. Returns the process's exit code. */
int runPluginScannerProcess (const juce::StringArray& arguments);
} // namespace tevalon
