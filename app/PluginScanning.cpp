#include "PluginScanning.h"

#include "documents/PluginFormats.h"

#include <cstdlib>
#include <iostream>

namespace tevalon
{
namespace
{
// The child's answer: the found types as "PLUGIN" children, or an "error" attribute.
constexpr const char* resultTag = "PLUGINSCAN";
constexpr const char* errorAttribute = "error";
constexpr const char* unknownFormatError = "unknown format";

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
    auto element = juce::XmlDocument::parse (resultFile);
    if (element == nullptr || ! element->hasTagName (resultTag))
        return nullptr;
    return element;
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

bool writeScanResult (const juce::XmlElement& scanResult, const juce::File& resultFile)
{
    return scanResult.writeTo (resultFile, juce::XmlElement::TextFormat().singleLine());
}
} // namespace

//==============================================================================
juce::File crashProtectionFile (const juce::PropertiesFile& settings)
{
    return settings.getFile().getSiblingFile (crashProtectionFileName);
}

void restoreKnownPlugins (juce::KnownPluginList& list, const juce::PropertiesFile& settings)
{
    if (auto stored = settings.getXmlValue (pluginListKey))
        list.recreateFromXml (*stored);
}

void storeKnownPlugins (const juce::KnownPluginList& list, juce::PropertiesFile& settings)
{
    if (auto xml = list.createXml())
    {
        settings.setValue (pluginListKey, xml.get());
        settings.saveIfNeeded();
    }
}

KnownPluginListKeeper::KnownPluginListKeeper (juce::KnownPluginList& list, juce::PropertiesFile& settings)
    : knownPlugins (list), settingsFile (settings)
{
    knownPlugins.addChangeListener (this);
}

KnownPluginListKeeper::~KnownPluginListKeeper()
{
    knownPlugins.removeChangeListener (this);
}

void KnownPluginListKeeper::changeListenerCallback (juce::ChangeBroadcaster*)
{
    storeKnownPlugins (knownPlugins, settingsFile);
}

//==============================================================================
juce::File runningExecutableFile()
{
    // The framework's own answer is the name the program was started by, taken relative to
    // the current folder: wrong whenever the program was found through PATH.
    const auto link = juce::File ("/proc/self/exe").getLinkedTarget();
    if (link.existsAsFile())
        return link;
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

juce::File findScannerExecutable (const juce::File& programFile)
{
    const auto besideProgram = programFile.getSiblingFile (scannerExecutableName);
    const auto installed = programFile.getParentDirectory()
                               .getSiblingFile (TEVALON_SCANNER_INSTALL_FOLDER)
                               .getChildFile (scannerExecutableName);
    for (const auto& candidate : {besideProgram, installed})
        if (candidate.existsAsFile())
            return candidate;
    return besideProgram;
}

juce::File defaultScannerExecutable()
{
    return findScannerExecutable (runningExecutableFile());
}

OutOfProcessPluginScanner::OutOfProcessPluginScanner (juce::File scannerExecutable, int timeoutMs)
    : executable (std::move (scannerExecutable)), timeout (timeoutMs)
{
}

bool OutOfProcessPluginScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                                    juce::OwnedArray<juce::PluginDescription>& result,
                                                    const juce::String& fileOrIdentifier)
{
    // Trivial formats read descriptions without running plug-in code, so nothing can crash.
    if (format.isTrivialToScan())
    {
        scanInThisProcess (format, result, fileOrIdentifier);
        return true;
    }

    switch (scanInChildProcess (format.getName(), fileOrIdentifier, result))
    {
        case Outcome::scanned:
        case Outcome::cancelled: return true;
        case Outcome::crashed:
        case Outcome::timedOut: return false;
        case Outcome::notAvailable: break;
    }

    scanInThisProcess (format, result, fileOrIdentifier);
    return true;
}

OutOfProcessPluginScanner::Outcome
OutOfProcessPluginScanner::scanInChildProcess (const juce::String& formatName, const juce::String& fileOrIdentifier,
                                               juce::OwnedArray<juce::PluginDescription>& result) const
{
    // An empty argument would vanish from the child's argument list and shift the others.
    if (! executable.existsAsFile() || formatName.isEmpty() || fileOrIdentifier.isEmpty())
        return Outcome::notAvailable;

    juce::TemporaryFile resultFile (".xml");
    juce::ChildProcess child;
    // The child's output goes nowhere: plug-ins talk on stdout and stderr, and a full pipe
    // that nobody reads would stall the child.
    if (! child.start (juce::StringArray{executable.getFullPathName(), formatName, fileOrIdentifier,
                                         resultFile.getFile().getFullPathName()},
                       0))
        return Outcome::notAvailable;

    switch (waitForChild (child))
    {
        case Wait::timedOut: return Outcome::timedOut;
        case Wait::cancelled: return Outcome::cancelled;
        case Wait::finished: break;
    }

    // The exit code of a child killed by a signal cannot be told from success here, so only
    // a complete result file counts as an answer.
    auto answer = readScanResult (resultFile.getFile());
    if (answer == nullptr)
        return Outcome::crashed;
    if (answer->hasAttribute (errorAttribute))
        return Outcome::notAvailable;

    collectDescriptions (*answer, result);
    return Outcome::scanned;
}

OutOfProcessPluginScanner::Wait OutOfProcessPluginScanner::waitForChild (juce::ChildProcess& child) const
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeout;
    auto stop = [&child] (Wait why)
    {
        child.kill();
        child.waitForProcessToFinish (-1); // reaps it
        return why;
    };

    while (! child.waitForProcessToFinish (childPollMs))
    {
        if (shouldExit())
            return stop (Wait::cancelled);
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return stop (Wait::timedOut);
    }
    return Wait::finished;
}

void useOutOfProcessScanning (juce::KnownPluginList& list, juce::File scannerExecutable)
{
    list.setCustomScanner (std::make_unique<OutOfProcessPluginScanner> (std::move (scannerExecutable)));
}

std::unique_ptr<juce::PluginListComponent> createPluginListComponent (juce::AudioPluginFormatManager& formats,
                                                                      juce::KnownPluginList& list,
                                                                      juce::PropertiesFile& settings)
{
    return std::make_unique<juce::PluginListComponent> (formats, list, crashProtectionFile (settings), &settings);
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

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, fileOrIdentifier);
    for (auto* description : found)
        answer.addChildElement (description->createXml().release());

    return writeScanResult (answer, resultFile) ? scannerSucceeded : scannerMisused;
}
} // namespace tevalon
