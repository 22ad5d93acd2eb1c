#pragma once

#include "isolation/ProgramFiles.h"
#include "isolation/SpawnedChild.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace tevalon
{
/** The settings key of the known plug-in list (the framework's "KNOWNPLUGINS" XML, exclusion
    list included, each excluded file with the reason it was excluded). */
inline constexpr const char* pluginListKey = "pluginList";

/** The settings key of the scan time-out, in seconds. */
inline constexpr const char* scanTimeoutKey = "pluginScanTimeout";

/** The file that records the plug-in file being scanned in this process, so that a file that
    took the program down is excluded at the next scan. It lies beside the settings file. */
inline constexpr const char* crashProtectionFileName = "RecentlyCrashedPluginsList";

/** The scanner executable's file name (see findScannerExecutable for where it is looked for). */
inline constexpr const char* scannerExecutableName = "tevalon-plugin-scanner";

juce::File crashProtectionFile (const juce::PropertiesFile& settings);

//==============================================================================
/** What the scans of one known list have to tell the user, kept between the scanning thread
    and the windows: the time-out a child gets, why each file was excluded, and whether the
    scanner program itself failed (then plug-ins are scanned in this process). Thread-safe. */
class PluginScanRecord
{
public:
    static constexpr int defaultTimeoutSeconds = 30;

    void setTimeoutMs (int milliseconds) noexcept { timeoutMs = milliseconds; }
    int getTimeoutMs() const noexcept { return timeoutMs; }

    void noteExclusion (const juce::String& fileOrIdentifier, const juce::String& reason);
    /** Empty for a file excluded without a known reason. */
    juce::String exclusionReason (const juce::String& fileOrIdentifier) const;

    /** Keeps the first failure only: the user is told once. */
    void noteScannerFailure (const juce::String& why);
    juce::String getScannerFailure() const;

    /** Adds a "reason" attribute to each "BLACKLISTED" element of a known list's XML. */
    void addReasonsTo (juce::XmlElement& knownPluginsXml) const;
    /** Takes the reasons from such an XML (replacing those held). */
    void readReasonsFrom (const juce::XmlElement& knownPluginsXml);

private:
    std::atomic<int> timeoutMs{defaultTimeoutSeconds * 1000};
    mutable std::mutex lock;
    std::map<juce::String, juce::String> reasons;
    juce::String scannerFailure;
};

/** The reasons the scanner gives. */
juce::String crashedReason();
juce::String timedOutReason (int timeoutMs);

//==============================================================================
/** Replaces the list's types and exclusion list (and the record's reasons) with those stored
    under "pluginList"; a missing or unreadable entry leaves both as they are. */
void restoreKnownPlugins (juce::KnownPluginList& list, PluginScanRecord& record, const juce::PropertiesFile& settings);

/** Stores the list with the reasons under "pluginList" and writes the settings file at once,
    not on the store's timer: a scan that later takes the program down must not lose what it
    found. */
void storeKnownPlugins (const juce::KnownPluginList& list, const PluginScanRecord& record,
                        juce::PropertiesFile& settings);

/** The stored time-out (seconds, default 30) into the record, and a new one into both. */
void restoreScanTimeout (PluginScanRecord& record, const juce::PropertiesFile& settings);
void storeScanTimeout (int seconds, PluginScanRecord& record, juce::PropertiesFile& settings);

//==============================================================================
/** The scanner that belongs to a program file (findHelperProgram): beside it, else
    PREFIX/lib/tevalon/tevalon-plugin-scanner. */
juce::File findScannerExecutable (const juce::File& programFile);

/** The scanner of the running program (see findScannerExecutable). */
juce::File defaultScannerExecutable();

/** Scans each plug-in file in a child process that runs the scanner executable, so that a
    plug-in that crashes or hangs while it is scanned takes only the child down; the file
    then goes onto the list's exclusion list with the reason in the record. The exclusion list
    has no lock of its own and the message thread reads it at any time (the list window paints
    it, storing the list writes it out), so a scanning thread changes it only while it holds
    the message thread (juce::MessageManagerLock): that needs the message thread running, or
    the scan's thread pool job told to exit, which abandons the exclusion. The child marks
    its result file before it loads the plug-in, so that a scanner that fails on its own
    (cannot be run, dies early, cannot write its answer) is told apart from a plug-in that
    crashed: then nothing is excluded, the record says so, and the file is scanned in this
    process, where the crash-protection file of the directory scan protects the program.
    Trivial formats and formats the child does not have are scanned in this process too; an
    empty identifier names nothing. Cancelling the scan kills the child at once. Safe to call
    from several scanning threads. */
class OutOfProcessPluginScanner : public juce::KnownPluginList::CustomScanner
{
public:
    /** For the list that will own it. */
    OutOfProcessPluginScanner (juce::KnownPluginList& list, std::shared_ptr<PluginScanRecord> record,
                               juce::File scannerExecutable = defaultScannerExecutable());

    bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    /** How the scan of a file in a child process ended. */
    enum class Outcome
    {
        scanned,       // the child listed the file's types (perhaps none)
        crashed,       // the child died while it had the plug-in loaded
        timedOut,      // the child still had the plug-in loading after the time-out, and was killed
        cancelled,     // the scan was abandoned while the child ran, and it was killed
        scannerFailed, // the child ended, or was killed, before it reached the plug-in
        notAvailable,  // there is no scanner executable, or it lacks the format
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

    Wait waitForChild (SpawnedChild& child) const;
    bool childHasFormat (const juce::String& formatName) const;
    void exclude (const juce::String& fileOrIdentifier, const juce::String& reason);

    juce::KnownPluginList& knownList;
    const std::shared_ptr<PluginScanRecord> scanRecord;
    const juce::File executable;
    const juce::StringArray childFormats;
};

/** Makes the list scan out of process from now on, recording into the record. */
void useOutOfProcessScanning (juce::KnownPluginList& list, std::shared_ptr<PluginScanRecord> record,
                              juce::File scannerExecutable = defaultScannerExecutable());

//==============================================================================
/** The scanner executable's work, given its arguments (format name, file or identifier,
    result file): marks the result file, lists the file's plug-in types through the program's
    own formats and writes them to the result file. Returns the process's exit code. */
int runPluginScannerProcess (const juce::StringArray& arguments);
} // namespace tevalon
