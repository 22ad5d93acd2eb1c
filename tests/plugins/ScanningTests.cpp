// The format set-up and the scanning side of the known plug-in list: scanning in a child
// process, exclusion of plug-ins that crash or hang (with the reason), a scanner that fails on
// its own, the crash-protection file, and the list kept in the settings.
#include "PluginTestSupport.h"

#include "app/AppSettings.h"

#include <algorithm>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace tevalon::test
{
namespace
{
// Names come back in the order of the given array, unsorted, so a comparison with an expected list
// checks the order of the formats as well as their presence.
juce::StringArray namesOf (const juce::Array<juce::AudioPluginFormat*>& formats)
{
    juce::StringArray names;
    for (auto* format : formats)
        names.add (format->getName());
    return names;
}

// Compares juce::File objects instead of text, because juce::File expands a leading "~" to the
// home folder: "~/.vst" then matches an entry that holds the full path.
bool searchPathHas (const juce::FileSearchPath& path, const juce::String& folder)
{
    for (int i = 0; i < path.getNumPaths(); ++i)
        if (path[i] == juce::File (folder))
            return true;
    return false;
}

// Gives one entry for each listed type, so a file that holds several types appears several times.
// The result is sorted because the order of the list depends on the order of the scan.
juce::StringArray filesOf (const juce::KnownPluginList& list)
{
    juce::StringArray files;
    for (const auto& type : list.getTypes())
        files.add (type.fileOrIdentifier);
    files.sort (false);
    return files;
}

/** Full path names, sorted as filesOf sorts them. */
juce::StringArray pathsOf (std::initializer_list<juce::File> files)
{
    juce::StringArray paths;
    for (const auto& file : files)
        paths.add (file.getFullPathName());
    paths.sort (false);
    return paths;
}

/** Runs a directory scan to the end, as the plug-in list window's scanner does. */
void scanFolders (juce::KnownPluginList& list, juce::AudioPluginFormat& format, const juce::FileSearchPath& folders,
                  const juce::File& crashProtection)
{
    // The `true` makes the search recursive. On construction the scanner also reads the
    // crash-protection file and excludes the files named in it, so whatever that file holds must
    // be in place before this call.
    juce::PluginDirectoryScanner scanner (list, format, folders, true, crashProtection);
    juce::String name;
    // The loop needs no body: each call scans one file and returns false when none is left. The
    // `true` skips files that the list already holds and that have not changed.
    while (scanner.scanNextFile (true, name))
    {
    }
}

/** Copies of fixture bundles in a folder of their own. */
struct FixtureFolder : TemporaryFolder
{
    // A bundle is a folder, hence the directory copy. The returned path is the one a scan of this
    // folder reports, so tests can compare it with the list's entries.
    juce::File add (const char* bundleName)
    {
        const auto copy = folder.getChildFile (juce::String (bundleName) + ".vst3");
        EXPECT_TRUE (fixtureBundle (bundleName).copyDirectoryTo (copy)) << bundleName;
        return copy;
    }
};

// Gives the list a custom scanner, which the list then owns. The record is shared with that
// scanner, so a caller can read the exclusion reasons and the scanner's failure from the returned
// pointer after the scan. The time-out is in milliseconds, which is why the default in seconds is
// multiplied by 1000.
std::shared_ptr<PluginScanRecord>
useChildProcessScanning (juce::KnownPluginList& list, int timeoutMs = PluginScanRecord::defaultTimeoutSeconds * 1000,
                         const juce::File& scanner = scannerExecutable())
{
    auto record = std::make_shared<PluginScanRecord>();
    record->setTimeoutMs (timeoutMs);
    list.setCustomScanner (std::make_unique<OutOfProcessPluginScanner> (list, record, scanner));
    return record;
}

/** An executable script in the folder. */
juce::File writeScript (const TemporaryFolder& folder, const char* name, const juce::String& body)
{
    const auto script = folder.file (name);
    // The "#!/bin/sh" line and the execute permission set below are both needed for the script to
    // be started directly as a program.
    EXPECT_TRUE (script.replaceWithText ("#!/bin/sh\n" + body + "\n"));
    EXPECT_TRUE (script.setExecutePermission (true));
    return script;
}

/** A format of the program's kind that the scanner program does not have; it counts the
    files it was asked to list in this process. */
class UnknownToTheScanner : public juce::AudioPluginFormat
{
public:
    juce::String getName() const override { return "Tevalon test format"; }
    // Reports exactly one type for whatever file it is given and raises the counter, so a test can
    // tell that the listing happened in this process. `release` hands the description over to the
    // result array, which deletes it.
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& result, const juce::String& file) override
    {
        ++scannedHere;
        auto type = std::make_unique<juce::PluginDescription>();
        type->name = "Listed here";
        type->pluginFormatName = getName();
        type->fileOrIdentifier = file;
        result.add (type.release());
    }
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return false; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    int scannedHere = 0;

private:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        // Answers at once with no instance and an error text: this format exists to be scanned,
        // not to be played.
        callback (nullptr, "not creatable");
    }
};
} // namespace

//==============================================================================
TEST (PluginFormatSetUp, VstThenVst3ThenLv2ThenInternal)
{
    // StringArray equality depends on order, so this fails when a format is missing, added or
    // moved.
    EXPECT_EQ (namesOf (programFormats().getFormats()), juce::StringArray ({"VST", "VST3", "LV2", "Internal"}));
}

TEST (PluginFormatSetUp, DefaultSearchPathsCoverDebiansAndTheUsersFolders)
{
    const auto vst = formatNamed ("VST").getDefaultLocationsToSearch();
    // VST_PATH can take the place of the built-in VST folders, so their check is skipped where it
    // is set. The VST3 folders below are checked in either case.
    if (juce::SystemStats::getEnvironmentVariable ("VST_PATH", {}).isEmpty())
    {
        for (auto* folder : {"/usr/lib/vst", "/usr/lib/lxvst", "/usr/local/lib/vst", "~/.vst", "~/.lxvst"})
            EXPECT_TRUE (searchPathHas (vst, folder)) << folder << " not in " << vst.toString();
    }

    const auto vst3 = formatNamed ("VST3").getDefaultLocationsToSearch();
    for (auto* folder : {"/usr/lib/vst3", "/usr/local/lib/vst3", "~/.vst3"})
        EXPECT_TRUE (searchPathHas (vst3, folder)) << folder << " not in " << vst3.toString();
}

//==============================================================================
TEST (ChildProcessScanning, DebiansLxvstFolderFromTheDefaultPathIsListed)
{
    auto& vst = formatNamed ("VST");
    // Ties the scan below to the default path: the folder that is scanned explicitly must also be
    // one that a user's default scan visits.
    ASSERT_TRUE (searchPathHas (vst.getDefaultLocationsToSearch(), "/usr/lib/lxvst"));
    TemporaryFolder folder;
    juce::KnownPluginList list;
    useChildProcessScanning (list);

    scanFolders (list, vst, juce::FileSearchPath ("/usr/lib/lxvst"), folder.file ("crashes"));

    // This reads the machine's own /usr/lib/lxvst, not a fixture. It passes only where exactly
    // four types are found there, all with descriptive names that begin with "Dragonfly".
    EXPECT_EQ (list.getNumTypes(), 4) << filesOf (list).joinIntoString (", ");
    for (const auto& type : list.getTypes())
        EXPECT_TRUE (type.descriptiveName.startsWith ("Dragonfly")) << type.descriptiveName;
}

TEST (ChildProcessScanning, OnlyTheCrasherAndTheHangerAreExcludedEachWithItsReason)
{
    // Two plug-ins that fail and two that must survive share one folder, so the scan has to carry
    // on after a crash and after a time-out to list the healthy ones.
    FixtureFolder plugins;
    const auto crash = plugins.add ("TevalonCrash");
    const auto hang = plugins.add ("TevalonHang");
    const auto slow = plugins.add ("TevalonSlow");
    const auto delay = plugins.add ("TevalonDelay");
    TemporaryFolder settings;
    const auto crashProtection = settings.file ("RecentlyCrashedPluginsList");
    juce::KnownPluginList list;
    // Long enough for the slow plug-in (it takes fixture::slowCreationMs each time it is
    // created) on a busy machine, short enough to wait out for the hanging one.
    constexpr int timeoutMs = 8000;
    // The same value shows up in the reason checked below: 8000 ms is reported as "8 s", so a
    // change of the time-out needs a change of that text.
    const auto record = useChildProcessScanning (list, timeoutMs);

    scanFolders (list, formatNamed ("VST3"), juce::FileSearchPath (plugins.folder.getFullPathName()), crashProtection);

    EXPECT_EQ (filesOf (list), pathsOf ({slow, delay}));
    auto excluded = list.getBlacklistedFiles();
    // The exclusions are kept in the order they were made, which follows the scan, so the copy is
    // sorted before it is compared with the sorted paths.
    excluded.sort (false);
    EXPECT_EQ (excluded, pathsOf ({crash, hang}));
    EXPECT_EQ (record->exclusionReason (crash.getFullPathName()), "Crashed while it was scanned");
    EXPECT_EQ (record->exclusionReason (hang.getFullPathName()), "Still loading after the scan time-out of 8 s");
    // A plug-in that crashes its child must count against the plug-in and not against the scanner,
    // so no scanner failure may be noted here.
    EXPECT_TRUE (record->getScannerFailure().isEmpty()) << record->getScannerFailure();
    EXPECT_TRUE (crashProtection.loadFileAsString().trim().isEmpty())
        << "this process did not crash, so nothing should be left in the crash-protection file";
}

TEST (ChildProcessScanning, ThePlugInsThatFailOnlyWhilePlayingAreListedAndNoneExcluded)
{
    TemporaryFolder settings;
    juce::KnownPluginList list;
    const auto record = useChildProcessScanning (list);

    // The fixtures are scanned where they were built, without copies, so the expected paths below
    // are those of the bundles themselves and the folder may hold no other plug-in that can be
    // listed.
    scanFolders (list, formatNamed ("VST3"), juce::FileSearchPath (playFaultFixtureFolder().getFullPathName()),
                 settings.file ("RecentlyCrashedPluginsList"));

    EXPECT_EQ (filesOf (list), pathsOf ({fixtureBundle ("TevalonFaultOnCue"), fixtureBundle ("TevalonCrashLater"),
                                         fixtureBundle ("TevalonHangLater")}));
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty()) << list.getBlacklistedFiles().joinIntoString (", ");
    EXPECT_TRUE (record->getScannerFailure().isEmpty()) << record->getScannerFailure();
}

namespace
{
/** The children of this process that run the scanner, by pid. */
std::vector<int> scannerChildren()
{
    // Walks the numbered folders of /proc. Entries that are no process have no readable stat file,
    // give no fields and drop out at the size check below.
    std::vector<int> pids;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        // pid (comm) state ppid ...
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        // The name in parentheses may itself hold spaces or parentheses, so the split starts after
        // the last ")". For "4321 (tevalon-plugin-) S 4300 ..." the fields are "S", "4300" and so
        // on, which puts the parent's pid at index 1.
        const auto fields = juce::StringArray::fromTokens (afterName, " ", "");
        // Linux keeps at most 15 characters of a process name, so the file name is cut to match:
        // "tevalon-plugin-scanner" is looked for as "(tevalon-plugin-)".
        if (fields.size() > 1 && fields[1].getIntValue() == (int) getpid() &&
            stat.contains ("(" + scannerExecutable().getFileName().substring (0, 15) + ")"))
            pids.push_back (entry.getFileName().getIntValue());
    }
    return pids;
}

/** Scans a folder holding the slow fixture on a thread of its own while `meanwhile` runs on
    this one, once the scanner's child has had time to start loading the plug-in. */
void scanSlowFixtureWhile (juce::KnownPluginList& list, const std::function<void()>& meanwhile)
{
    FixtureFolder plugins;
    plugins.add ("TevalonSlow");
    TemporaryFolder settings;
    std::thread scan (
        [&]
        {
            scanFolders (list, formatNamed ("VST3"), juce::FileSearchPath (plugins.folder.getFullPathName()),
                         settings.file ("RecentlyCrashedPluginsList"));
        });
    // Waits up to 5000 ms for a child to appear. The outcome is not checked, so `meanwhile` runs
    // even when no child was seen, and a caller that depends on one has to check that itself.
    pumpUntil ([] { return ! scannerChildren().empty(); }, 5000);
    // A third of the creation time puts `meanwhile` inside the loading of the plug-in, with the
    // larger part of that time still to come.
    juce::Thread::sleep (fixture::slowCreationMs / 3);
    meanwhile();
    // The thread uses the list and the two local folders by reference, so it must end before they
    // go out of scope. A std::thread destroyed while still joinable would also end the program.
    scan.join();
}
} // namespace

TEST (ChildProcessScanning, CtrlCInTheProgramsTerminalDoesNotReachTheScannersChild)
{
    // A terminal's Ctrl+C signals its foreground process group. The test takes a group of its
    // own for it (and catches SIGINT, as the program's quit handling does).
    const pid_t groupBefore = getpgrp();
    // Makes this process the leader of a new group. The signal sent to the group below then cannot
    // reach the test runner or the shell that started it.
    ASSERT_EQ (setpgid (0, 0), 0);
    struct sigaction caught = {}, previous = {};
    // An empty handler is used instead of SIG_IGN because an ignored signal stays ignored across
    // exec, while a caught one returns to its default. With SIG_IGN the child would survive the
    // signal even inside this group, and the test would prove nothing.
    caught.sa_handler = [] (int) {};
    sigemptyset (&caught.sa_mask);
    sigaction (SIGINT, &caught, &previous);

    juce::KnownPluginList list;
    const auto record = useChildProcessScanning (list, 8000);
    // Pid 0 addresses each process in the caller's group, as a terminal does for Ctrl+C. A scanner
    // child still in that group would be ended while it loads the plug-in.
    scanSlowFixtureWhile (list, [] { ::kill (0, SIGINT); });

    // The old handling and the old group come back after the scan has been joined and before the
    // checks, so a failed check leaves neither changed for later tests.
    sigaction (SIGINT, &previous, nullptr);
    setpgid (0, groupBefore);
    EXPECT_EQ (list.getNumTypes(), 1) << "the healthy plug-in was scanned";
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty()) << "and not excluded";
}

TEST (ChildProcessScanning, AChildEndedByAQuitSignalIsNoCrash)
{
    // A logout or a kill of the whole session ends the child as it ends the program: the
    // plug-in it was loading did not crash.
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
    {
        SCOPED_TRACE (strsignal (signal));
        // Each signal gets a fresh list, so an exclusion made under one signal cannot show up
        // under the next.
        juce::KnownPluginList list;
        useChildProcessScanning (list, 8000);
        scanSlowFixtureWhile (list,
                              [signal]
                              {
                                  // The signal goes straight to the child's pid, unlike in the
                                  // Ctrl+C test, so it arrives whatever process group the child is
                                  // in.
                                  for (const int child : scannerChildren())
                                      ::kill (child, signal);
                              });
        // What counts is that the file is not excluded. Whether the interrupted plug-in ends up in
        // the list is left open.
        EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    }
}

TEST (ChildProcessScanning, TheScannersChildHasOnlyItsStandardStreamsOfTheProgramsDescriptors)
{
    // A descriptor the program holds open without close-on-exec, as sockets of the message
    // loop and of the streams' JACK clients are.
    int held[2];
    // `pipe` sets no close-on-exec flag, so both ends would pass through fork and exec into the
    // child unless they are closed on the way.
    ASSERT_EQ (::pipe (held), 0);
    // The link target has the form "pipe:[12345]", where the number names the pipe itself. It is
    // the same in every process and for both ends, while the descriptor's number may differ, so
    // one target is enough to recognise either end in the child.
    const auto heldTarget = juce::File ("/proc/self/fd/" + juce::String (held[0])).getLinkedTarget().getFileName();

    juce::KnownPluginList list;
    useChildProcessScanning (list, 8000);
    juce::StringArray childDescriptors;
    scanSlowFixtureWhile (
        list,
        [&]
        {
            // Each entry reads like "3 pipe:[12345]". The space before the target is part of the
            // comparison below, so the whole target has to match and not just its tail.
            for (const int child : scannerChildren())
                for (const auto& fd :
                     juce::File ("/proc/" + juce::String (child) + "/fd").findChildFiles (juce::File::findFiles, false))
                    childDescriptors.add (fd.getFileName() + " " + fd.getLinkedTarget().getFileName());
        });
    ::close (held[0]);
    ::close (held[1]);

    // Without this check the loop below would pass with nothing to look at if no child had been
    // seen in time.
    ASSERT_FALSE (childDescriptors.isEmpty()) << "the child was seen";
    for (const auto& descriptor : childDescriptors)
        EXPECT_FALSE (descriptor.endsWith (" " + heldTarget)) << descriptor;
    EXPECT_EQ (list.getNumTypes(), 1);
}

// One way for the scanner to fail that is not the fault of the plug-in being scanned.
struct BrokenScannerCase
{
    const char* name;
    // Called once with the test's own tools folder. It puts there what the case needs and returns
    // the path to be used as the scanner.
    std::function<juce::File (const TemporaryFolder&)> makeScanner;
    // When true, TMPDIR points to a folder that cannot be created for as long as the scan runs.
    bool unwritableTemporaryFolder;
};

class BrokenScanner : public ::testing::TestWithParam<BrokenScannerCase>
{
};

// Each case must end the same way: both healthy plug-ins listed by the fallback in this process,
// no exclusion, and the failure noted in the record.
TEST_P (BrokenScanner, ExcludesNothingScansInThisProcessAndSaysSoOnce)
{
    FixtureFolder plugins;
    const auto delay = plugins.add ("TevalonDelay");
    const auto synth = plugins.add ("TevalonSynth");
    TemporaryFolder tools;
    juce::KnownPluginList list;
    const auto record =
        useChildProcessScanning (list, PluginScanRecord::defaultTimeoutSeconds * 1000, GetParam().makeScanner (tools));

    // The test's own folders are all created before TMPDIR changes, so the unusable path affects
    // the scan and not the set-up.
    TemporaryFolder settings;
    const auto previousTemporaryFolder = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    if (GetParam().unwritableTemporaryFolder)
    {
        // Below a plain file no folder can be made, not even by root.
        const auto plainFile = tools.file ("plain-file");
        ASSERT_TRUE (plainFile.replaceWithText ("a file, not a folder"));
        // The change applies to the whole process and is inherited by children started meanwhile,
        // so it is undone right after the scan and before the checks.
        setenv ("TMPDIR", plainFile.getChildFile ("temporary").getFullPathName().toRawUTF8(), 1);
    }
    scanFolders (list, formatNamed ("VST3"), juce::FileSearchPath (plugins.folder.getFullPathName()),
                 settings.file ("RecentlyCrashedPluginsList"));
    if (GetParam().unwritableTemporaryFolder)
        setenv ("TMPDIR", previousTemporaryFolder.toRawUTF8(), 1);

    EXPECT_EQ (filesOf (list), pathsOf ({delay, synth}));
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty()) << list.getBlacklistedFiles().joinIntoString (", ");
    // The failure is reported here instead of as exclusions. Otherwise a broken scanner would
    // exclude each plug-in it was asked about.
    EXPECT_TRUE (record->getScannerFailure().isNotEmpty());
}

// The first three cases give no program that can run. The next two start and end before they
// report anything, one by a signal it sends to itself and one with exit code 0. The last uses the
// real scanner and spoils its surroundings instead.
INSTANTIATE_TEST_SUITE_P (
    Table, BrokenScanner,
    ::testing::Values (
        BrokenScannerCase{"Missing", [] (const TemporaryFolder& f) { return f.file ("no-such-scanner"); }, false},
        BrokenScannerCase{"NotExecutable",
                          [] (const TemporaryFolder& f)
                          {
                              // Left without execute permission on purpose: the file exists but
                              // cannot be started, unlike in the "Missing" case.
                              const auto file = f.file ("plain-file");
                              file.replaceWithText ("not a program");
                              return file;
                          },
                          false},
        BrokenScannerCase{"ExecFails",
                          [] (const TemporaryFolder& f)
                          {
                              // This one may be executed, but its content is neither a known
                              // binary nor a "#!" script, so the failure comes from exec itself
                              // and not from a check of the permission.
                              const auto file = f.file ("garbage");
                              file.replaceWithText ("\x01\x02 no known binary format");
                              file.setExecutePermission (true);
                              return file;
                          },
                          false},
        BrokenScannerCase{"CrashesBeforeThePlugin",
                          [] (const TemporaryFolder& f) { return writeScript (f, "crashes", "kill -SEGV $$"); }, false},
        BrokenScannerCase{"EndsWithoutAWord",
                          [] (const TemporaryFolder& f) { return writeScript (f, "quits", "exit 0"); }, false},
        BrokenScannerCase{"TemporaryFolderCannotBeWritten", [] (const TemporaryFolder&) { return scannerExecutable(); },
                          true}),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (ChildProcessScanning, UnknownFormatsAndEmptyIdentifiersAreAnsweredWithoutAChild)
{
    TemporaryFolder tools;
    // The script creates this file when it runs, so its absence at the end proves that neither
    // call started a child.
    const auto ranMark = tools.file ("ran");
    const auto scanner = writeScript (tools, "records-a-run", "touch '" + ranMark.getFullPathName() + "'");
    auto record = std::make_shared<PluginScanRecord>();
    juce::KnownPluginList list;
    // Used directly and not through the list, so that its return values and results can be
    // checked.
    OutOfProcessPluginScanner outOfProcess (list, record, scanner);

    UnknownToTheScanner unknown;
    juce::OwnedArray<juce::PluginDescription> found;
    EXPECT_TRUE (outOfProcess.findPluginTypesFor (unknown, found, "/some/plugin.file"));
    EXPECT_EQ (unknown.scannedHere, 1) << "listed in this process";
    EXPECT_EQ (found.size(), 1);

    // Cleared so that the count below belongs to the second call alone.
    found.clear();
    // An empty identifier is answered with true and no results, so true means that the question
    // was dealt with, not that a plug-in was found.
    EXPECT_TRUE (outOfProcess.findPluginTypesFor (formatNamed ("VST3"), found, ""));
    EXPECT_EQ (found.size(), 0);

    EXPECT_FALSE (ranMark.exists()) << "no child was started";
    EXPECT_TRUE (record->getScannerFailure().isEmpty());
}

TEST (ChildProcessScanning, ReasonsTravelWithTheStoredList)
{
    auto& settings = testSettingsFile();
    juce::KnownPluginList list;
    // Three combinations are covered: a file excluded with a reason, one excluded without a
    // reason, and further down a reason whose file is not excluded.
    list.addToBlacklist ("/plugins/Crasher.vst3");
    list.addToBlacklist ("/plugins/Unexplained.so");
    PluginScanRecord record;
    record.noteExclusion ("/plugins/Crasher.vst3", crashedReason());
    record.noteExclusion ("/plugins/NoLongerExcluded.so", timedOutReason (30000));

    storeKnownPlugins (list, record, settings);
    juce::KnownPluginList restoredList;
    PluginScanRecord restored;
    // A new PropertiesFile reads the file from disk, so the reasons must have been written out and
    // not just held in `settings`.
    restoreKnownPlugins (restoredList, restored, juce::PropertiesFile (settings.getFile(), makeAppSettingsOptions()));

    EXPECT_EQ (restoredList.getBlacklistedFiles(), list.getBlacklistedFiles());
    EXPECT_EQ (restored.exclusionReason ("/plugins/Crasher.vst3"), "Crashed while it was scanned");
    EXPECT_EQ (restored.exclusionReason ("/plugins/Unexplained.so"), "");
    EXPECT_EQ (restored.exclusionReason ("/plugins/NoLongerExcluded.so"), "") << "only excluded files keep reasons";
    // The settings file is shared with other tests, so the entry is removed again.
    settings.removeValue (pluginListKey);
}

TEST (ChildProcessScanning, DroppedFilesAreScannedTheSameWay)
{
    FixtureFolder plugins;
    const auto crash = plugins.add ("TevalonCrash");
    const auto notes = plugins.add ("TevalonNotes");
    juce::KnownPluginList list;
    useChildProcessScanning (list);

    juce::OwnedArray<juce::PluginDescription> found;
    // No directory scanner and no crash-protection file take part here. The exclusion has to come
    // from the custom scanner set on the list.
    list.scanAndAddDragAndDroppedFiles (programFormats(), {crash.getFullPathName(), notes.getFullPathName()}, found);

    EXPECT_EQ (filesOf (list), pathsOf ({notes}));
    EXPECT_TRUE (list.getBlacklistedFiles().contains (crash.getFullPathName()));
}

TEST (ChildProcessScanning, WithoutTheScannerExecutableFilesAreScannedInThisProcess)
{
    FixtureFolder plugins;
    const auto delay = plugins.add ("TevalonDelay");
    juce::KnownPluginList list;
    useChildProcessScanning (list, PluginScanRecord::defaultTimeoutSeconds * 1000, plugins.file ("no-such-scanner"));

    juce::OwnedArray<juce::PluginDescription> found;
    // The `false` asks for a scan even if the file is already listed. The call goes to the list
    // directly, without the directory scanner that the BrokenScanner cases use.
    list.scanAndAddFile (delay.getFullPathName(), false, found, formatNamed ("VST3"));

    EXPECT_EQ (filesOf (list), pathsOf ({delay}));
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
}

//==============================================================================
TEST (CrashProtectionFile, LiesBesideTheSettingsFile)
{
    const auto file = crashProtectionFile (testSettingsFile());
    EXPECT_EQ (file.getFileName(), "RecentlyCrashedPluginsList");
    EXPECT_EQ (file.getParentDirectory(), testSettingsFile().getFile().getParentDirectory());
}

TEST (CrashProtectionFile, AFileThatTookTheProgramDownEarlierIsExcludedNotScanned)
{
    FixtureFolder plugins;
    const auto delay = plugins.add ("TevalonDelay");
    const auto synth = plugins.add ("TevalonSynth");
    const auto crashProtection = crashProtectionFile (testSettingsFile());
    // What an in-process scan leaves behind when the plug-in it was scanning crashes.
    ASSERT_TRUE (crashProtection.replaceWithText (delay.getFullPathName()));
    juce::KnownPluginList list;
    useChildProcessScanning (list);

    // TevalonDelay is healthy and would be listed if it were scanned, so its absence below shows
    // that its entry in the file was enough to keep it out.
    scanFolders (list, formatNamed ("VST3"), juce::FileSearchPath (plugins.folder.getFullPathName()), crashProtection);

    EXPECT_EQ (filesOf (list), pathsOf ({synth}));
    EXPECT_EQ (list.getBlacklistedFiles(), pathsOf ({delay}));
    // The file lies beside the shared settings file, so a later scan that uses the same path would
    // read what is left in it.
    crashProtection.deleteFile();
}

//==============================================================================
TEST (KnownPluginListStorage, StoringWritesTheSettingsFileAtOnce)
{
    FixtureFolder plugins;
    plugins.add ("TevalonDelay");
    plugins.add ("TevalonCrash");
    auto& settings = testSettingsFile();
    // Removes the entry from memory and then from the disk, so that one left by an earlier run
    // cannot satisfy the checks below.
    settings.removeValue (pluginListKey);
    settings.saveIfNeeded();

    juce::KnownPluginList list;
    const auto record = useChildProcessScanning (list);
    scanFolders (list, formatNamed ("VST3"), juce::FileSearchPath (plugins.folder.getFullPathName()),
                 crashProtectionFile (settings));
    ASSERT_EQ (list.getNumTypes(), 1);
    // Must be an ASSERT, because the first excluded file is read by index further down.
    ASSERT_EQ (list.getBlacklistedFiles().size(), 1);
    storeKnownPlugins (list, *record, settings);

    // Read back from the disk, without the store's own 3000 ms save timer.
    juce::KnownPluginList stored;
    PluginScanRecord storedRecord;
    restoreKnownPlugins (stored, storedRecord, juce::PropertiesFile (settings.getFile(), makeAppSettingsOptions()));
    // The XML holds the types and the excluded files, so one comparison covers both. The reasons
    // are not part of it and are checked separately.
    EXPECT_EQ (stored.createXml()->toString(), list.createXml()->toString());
    EXPECT_EQ (storedRecord.exclusionReason (list.getBlacklistedFiles()[0]), "Crashed while it was scanned");
    settings.removeValue (pluginListKey);
}

TEST (KnownPluginListStorage, AMissingOrUnreadableEntryLeavesTheListAsItIs)
{
    auto& settings = testSettingsFile();
    juce::KnownPluginList list;
    PluginScanRecord record;
    // Stands for what the list held before. A restore that cleared the list first would lose it.
    list.addToBlacklist ("/kept/file.so");

    // The null pointer stands for a missing entry. It needs the cast because the loop's braced
    // list must have a single element type, which a bare nullptr beside a string literal would not
    // give.
    for (const auto* stored : {static_cast<const char*> (nullptr), "not xml at all"})
    {
        if (stored == nullptr)
            settings.removeValue (pluginListKey);
        else
            settings.setValue (pluginListKey, stored);
        restoreKnownPlugins (list, record, settings);
        EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray ("/kept/file.so")) << (stored ? stored : "absent");
    }
    settings.removeValue (pluginListKey);
}
} // namespace tevalon::test
