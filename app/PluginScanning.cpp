#include "PluginScanning.h"

#include "documents/PluginFormats.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace tevalon
{
namespace
{
// The child's answer: the found types as "PLUGIN" children, or an "error" attribute. Before
// it loads the plug-in, the child puts the started mark into the result file, so a file
// holding only the mark means that the plug-in took the child down or kept it busy.
constexpr const char* resultTag = "PLUGINSCAN";
constexpr const char* errorAttribute = "error";
constexpr const char* unknownFormatError = "unknown format";
constexpr const char* startedMark = "started";

constexpr const char* blacklistedTag = "BLACKLISTED";
constexpr const char* blacklistedIdAttribute = "id";
constexpr const char* reasonAttribute = "reason";

enum ScannerExitCode
{
    scannerSucceeded = 0,
    scannerLacksFormat = 1,
    scannerMisused = 2,
};

constexpr int childPollMs = 10;

void scanInThisProcess (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                        const juce::String& fileOrIdentifier)
{
    format.findAllTypesForFile (result, fileOrIdentifier);
}

/** The child's result file, read; none when the child left no complete answer. */
std::unique_ptr<juce::XmlElement> readScanResult (const juce::File& resultFile)
{
    if (! resultFile.existsAsFile())
        return nullptr;
    auto element = juce::XmlDocument::parse (resultFile);
    if (element == nullptr || ! element->hasTagName (resultTag))
        return nullptr;
    return element;
}

/** Whether the child got as far as the plug-in: it left the started mark or an answer. */
bool childReachedPlugin (const juce::File& resultFile)
{
    return resultFile.existsAsFile() && resultFile.getSize() > 0;
}

void collectDescriptions (const juce::XmlElement& scanResult, juce::OwnedArray<juce::PluginDescription>& result)
{
    for (auto* child : scanResult.getChildIterator())
    {
        auto description = std::make_unique<juce::PluginDescription>();
        if (description->loadFromXml (*child))
            result.add (description.release());
    }
}

juce::AudioPluginFormat* findFormat (const juce::AudioPluginFormatManager& formats, const juce::String& name)
{
    for (auto* format : formats.getFormats())
        if (format->getName() == name)
            return format;
    return nullptr;
}

/** The formats the scanner program sets up, which are the program's own. */
const juce::StringArray& programFormatNames()
{
    static const juce::StringArray names = []
    {
        juce::AudioPluginFormatManager formats;
        addPluginFormats (formats);
        juce::StringArray found;
        for (auto* format : formats.getFormats())
            found.add (format->getName());
        return found;
    }();
    return names;
}

bool writeScanResult (const juce::XmlElement& scanResult, const juce::File& resultFile)
{
    return scanResult.writeTo (resultFile, juce::XmlElement::TextFormat().singleLine());
}

juce::String secondsText (int milliseconds)
{
    return juce::String (milliseconds / 1000.0, milliseconds % 1000 == 0 ? 0 : 1) + " s";
}
} // namespace

//==============================================================================
juce::File crashProtectionFile (const juce::PropertiesFile& settings)
{
    return settings.getFile().getSiblingFile (crashProtectionFileName);
}

//==============================================================================
void PluginScanRecord::noteExclusion (const juce::String& fileOrIdentifier, const juce::String& reason)
{
    const std::scoped_lock locked (lock);
    reasons[fileOrIdentifier] = reason;
}

juce::String PluginScanRecord::exclusionReason (const juce::String& fileOrIdentifier) const
{
    const std::scoped_lock locked (lock);
    const auto found = reasons.find (fileOrIdentifier);
    return found == reasons.end() ? juce::String() : found->second;
}

void PluginScanRecord::noteScannerFailure (const juce::String& why)
{
    const std::scoped_lock locked (lock);
    if (scannerFailure.isEmpty())
        scannerFailure = why;
}

juce::String PluginScanRecord::getScannerFailure() const
{
    const std::scoped_lock locked (lock);
    return scannerFailure;
}

void PluginScanRecord::addReasonsTo (juce::XmlElement& knownPluginsXml) const
{
    for (auto* excluded : knownPluginsXml.getChildWithTagNameIterator (blacklistedTag))
        if (const auto reason = exclusionReason (excluded->getStringAttribute (blacklistedIdAttribute));
            reason.isNotEmpty())
            excluded->setAttribute (reasonAttribute, reason);
}

void PluginScanRecord::readReasonsFrom (const juce::XmlElement& knownPluginsXml)
{
    std::map<juce::String, juce::String> stored;
    for (auto* excluded : knownPluginsXml.getChildWithTagNameIterator (blacklistedTag))
        if (excluded->hasAttribute (reasonAttribute))
            stored[excluded->getStringAttribute (blacklistedIdAttribute)] =
                excluded->getStringAttribute (reasonAttribute);

    const std::scoped_lock locked (lock);
    reasons = std::move (stored);
}

juce::String crashedReason()
{
    return "Crashed while it was scanned";
}

juce::String timedOutReason (int timeoutMs)
{
    return "Still loading after the scan time-out of " + secondsText (timeoutMs);
}

//==============================================================================
void restoreKnownPlugins (juce::KnownPluginList& list, PluginScanRecord& record, const juce::PropertiesFile& settings)
{
    if (auto stored = settings.getXmlValue (pluginListKey))
    {
        list.recreateFromXml (*stored);
        record.readReasonsFrom (*stored);
    }
}

void storeKnownPlugins (const juce::KnownPluginList& list, const PluginScanRecord& record,
                        juce::PropertiesFile& settings)
{
    if (auto xml = list.createXml())
    {
        record.addReasonsTo (*xml);
        settings.setValue (pluginListKey, xml.get());
        settings.saveIfNeeded();
    }
}

void restoreScanTimeout (PluginScanRecord& record, const juce::PropertiesFile& settings)
{
    const int seconds = settings.getIntValue (scanTimeoutKey, PluginScanRecord::defaultTimeoutSeconds);
    record.setTimeoutMs (1000 * (seconds > 0 ? seconds : PluginScanRecord::defaultTimeoutSeconds));
}

void storeScanTimeout (int seconds, PluginScanRecord& record, juce::PropertiesFile& settings)
{
    settings.setValue (scanTimeoutKey, seconds);
    restoreScanTimeout (record, settings);
}

//==============================================================================
juce::File findScannerExecutable (const juce::File& programFile)
{
    return findHelperProgram (programFile, scannerExecutableName);
}

juce::File defaultScannerExecutable()
{
    return findScannerExecutable (runningExecutableFile());
}

OutOfProcessPluginScanner::OutOfProcessPluginScanner (juce::KnownPluginList& list,
                                                      std::shared_ptr<PluginScanRecord> record,
                                                      juce::File scannerExecutable)
    : knownList (list),
      scanRecord (std::move (record)),
      executable (std::move (scannerExecutable)),
      childFormats (programFormatNames())
{
    jassert (scanRecord != nullptr);
}

bool OutOfProcessPluginScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                                    juce::OwnedArray<juce::PluginDescription>& result,
                                                    const juce::String& fileOrIdentifier)
{
    // An empty identifier names no plug-in (and would vanish from the child's arguments).
    if (fileOrIdentifier.isEmpty())
        return true;

    // Trivial formats read descriptions without running plug-in code, so nothing can crash.
    if (format.isTrivialToScan() || ! childHasFormat (format.getName()))
    {
        scanInThisProcess (format, result, fileOrIdentifier);
        return true;
    }

    switch (scanInChildProcess (format.getName(), fileOrIdentifier, result))
    {
        case Outcome::scanned:
        case Outcome::cancelled: return true;
        // Excluded here rather than by the list, which would change its exclusions on this
        // thread while the message thread reads them.
        case Outcome::crashed: exclude (fileOrIdentifier, crashedReason()); return true;
        case Outcome::timedOut: exclude (fileOrIdentifier, timedOutReason (scanRecord->getTimeoutMs())); return true;
        case Outcome::scannerFailed:
            scanRecord->noteScannerFailure ("The plug-in scanner " + executable.getFullPathName() +
                                            " failed before it reached a plug-in.");
            break;
        case Outcome::notAvailable:
            if (! executable.existsAsFile())
                scanRecord->noteScannerFailure ("The plug-in scanner " + executable.getFullPathName() + " is missing.");
            break;
    }

    scanInThisProcess (format, result, fileOrIdentifier);
    return true;
}

void OutOfProcessPluginScanner::exclude (const juce::String& fileOrIdentifier, const juce::String& reason)
{
    // The message thread waits while this one holds it (at once when this is the message
    // thread; without a message manager no message thread reads the list). A scan abandoned
    // meanwhile leaves the file to the next scan: the thread that abandons it may be the
    // message thread, waiting for this one to end.
    std::optional<juce::MessageManagerLock> messageThreadHeld;
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        messageThreadHeld.emplace (juce::ThreadPoolJob::getCurrentThreadPoolJob());
        if (! messageThreadHeld->lockWasGained())
            return;
    }
    scanRecord->noteExclusion (fileOrIdentifier, reason);
    knownList.addToBlacklist (fileOrIdentifier);
}

bool OutOfProcessPluginScanner::childHasFormat (const juce::String& formatName) const
{
    return childFormats.contains (formatName);
}

OutOfProcessPluginScanner::Outcome
OutOfProcessPluginScanner::scanInChildProcess (const juce::String& formatName, const juce::String& fileOrIdentifier,
                                               juce::OwnedArray<juce::PluginDescription>& result) const
{
    if (! executable.existsAsFile() || formatName.isEmpty() || fileOrIdentifier.isEmpty())
        return Outcome::notAvailable;

    juce::TemporaryFile resultFile (".xml");
    // The child's output goes nowhere: plug-ins talk on stdout and stderr, and a full pipe
    // that nobody reads would stall the child. It runs in a process group of its own, so
    // that Ctrl+C in the program's terminal does not end it as if its plug-in had crashed.
    SpawnedChild child;
    if (! child.start (juce::StringArray{executable.getFullPathName(), formatName, fileOrIdentifier,
                                         resultFile.getFile().getFullPathName()}))
        return Outcome::scannerFailed;

    const auto wait = waitForChild (child);
    const bool reachedPlugin = childReachedPlugin (resultFile.getFile());
    switch (wait)
    {
        case Wait::cancelled: return Outcome::cancelled;
        case Wait::timedOut: return reachedPlugin ? Outcome::timedOut : Outcome::scannerFailed;
        case Wait::finished: break;
    }

    // Asked to end from outside (a logout, a kill of the whole session): that is no crash of
    // the plug-in, and the program is most likely ending too.
    if (const int signal = child.endingSignal(); signal == SIGINT || signal == SIGTERM || signal == SIGHUP)
        return Outcome::cancelled;

    // Only a complete result file counts as an answer: a plug-in may end its process with any
    // exit code.
    auto answer = readScanResult (resultFile.getFile());
    if (answer == nullptr)
        return reachedPlugin ? Outcome::crashed : Outcome::scannerFailed;
    if (answer->hasAttribute (errorAttribute))
        return Outcome::notAvailable;

    collectDescriptions (*answer, result);
    return Outcome::scanned;
}

OutOfProcessPluginScanner::Wait OutOfProcessPluginScanner::waitForChild (SpawnedChild& child) const
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + scanRecord->getTimeoutMs();
    auto stop = [&child] (Wait why)
    {
        child.kill(); // and reaps it
        return why;
    };

    while (! child.waitForExit (childPollMs))
    {
        if (shouldExit())
            return stop (Wait::cancelled);
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return stop (Wait::timedOut);
    }
    return Wait::finished;
}

void useOutOfProcessScanning (juce::KnownPluginList& list, std::shared_ptr<PluginScanRecord> record,
                              juce::File scannerExecutable)
{
    list.setCustomScanner (
        std::make_unique<OutOfProcessPluginScanner> (list, std::move (record), std::move (scannerExecutable)));
}

//==============================================================================
int runPluginScannerProcess (const juce::StringArray& arguments)
{
    if (arguments.size() != 3)
    {
        std::cerr << scannerExecutableName << ": expected FORMAT FILE-OR-IDENTIFIER RESULT-FILE\n";
        return scannerMisused;
    }
    const auto& formatName = arguments[0];
    const auto& fileOrIdentifier = arguments[1];
    const juce::File resultFile (arguments[2]);

    juce::AudioPluginFormatManager formats;
    addPluginFormats (formats);

    juce::XmlElement answer (resultTag);
    auto* format = findFormat (formats, formatName);
    if (format == nullptr)
    {
        answer.setAttribute (errorAttribute, unknownFormatError);
        writeScanResult (answer, resultFile);
        return scannerLacksFormat;
    }

    // Without the mark the program could not tell this plug-in's crash from the scanner's own.
    if (! resultFile.replaceWithText (startedMark))
        return scannerMisused;

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, fileOrIdentifier);
    for (auto* description : found)
        answer.addChildElement (description->createXml().release());

    return writeScanResult (answer, resultFile) ? scannerSucceeded : scannerMisused;
}
} // namespace tevalon
