// The format set-up and the scanning side of the known plug-in list: scanning in a child
// process, exclusion of plug-ins that crash or hang, the crash-protection file, and the list
// kept in the settings.
#include "PluginTestSupport.h"

#include "app/AppSettings.h"

#include <algorithm>

namespace tevalon::test
{
namespace
{
juce::StringArray namesOf (const juce::Array<juce::AudioPluginFormat*>& formats)
{
    juce::StringArray names;
    for (auto* format : formats)
        names.add (format->getName());
    return names;
}

bool searchPathHas (const juce::FileSearchPath& path, const juce::String& folder)
{
    for (int i = 0; i < path.getNumPaths(); ++i)
        if (path[i] == juce::File (folder))
            return true;
    return false;
}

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
    juce::PluginDirectoryScanner scanner (list, format, folders, true, crashProtection);
    juce::String name;
    while (scanner.scanNextFile (true, name))
    {
    }
}

/** Copies of fixture bundles in a folder of their own. */
struct FixtureFolder : TemporaryFolder
{
    juce::File add (const char* bundleName)
    {
        const auto copy = folder.getChildFile (juce::String (bundleName) + ".vst3");
        EXPECT_TRUE (fixtureBundle (bundleName).copyDirectoryTo (copy)) << bundleName;
        return copy;
    }
};

void useChildProcessScanning (juce::KnownPluginList& list, int timeoutMs = OutOfProcessPluginScanner::defaultTimeoutMs)
{
    list.setCustomScanner (std::make_unique<OutOfProcessPluginScanner> (scannerExecutable(), timeoutMs));
}
} // namespace

//==============================================================================
TEST (PluginFormatSetUp, VstThenVst3ThenLv2ThenInternal)
{
    EXPECT_EQ (namesOf (programFormats().getFormats()), juce::StringArray ({"VST", "VST3", "LV2", "Internal"}));
}

TEST (PluginFormatSetUp, DefaultSearchPathsCoverDebiansAndTheUsersFolders)
{
    const auto vst = formatNamed ("VST").getDefaultLocationsToSearch();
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
    ASSERT_TRUE (searchPathHas (vst.getDefaultLocationsToSearch(), "/usr/lib/lxvst"));
    TemporaryFolder folder;
    juce::KnownPluginList list;
    useChildProcessScanning (list);

    scanFolders (list, vst, juce::FileSearchPath ("/usr/lib/lxvst"), folder.file ("crashes"));

    EXPECT_EQ (list.getNumTypes(), 4) << filesOf (list).joinIntoString (", ");
    for (const auto& type : list.getTypes())
        EXPECT_TRUE (type.descriptiveName.startsWith ("Dragonfly")) << type.descriptiveName;
}

struct FaultyCase
{
    const char* bundle;
    int timeoutMs;
};

class FaultyPluginScan : public ::testing::TestWithParam<FaultyCase>
{
};

TEST_P (FaultyPluginScan, ExcludedWhileTheOthersAreListed)
{
    FixtureFolder plugins;
    const auto faulty = plugins.add (GetParam().bundle);
    const auto delay = plugins.add ("TevalonDelay");
    const auto synth = plugins.add ("TevalonSynth");
    TemporaryFolder settings;
    const auto crashProtection = settings.file ("RecentlyCrashedPluginsList");
    juce::KnownPluginList list;
    useChildProcessScanning (list, GetParam().timeoutMs);

    scanFolders (list, formatNamed ("VST3"), juce::FileSearchPath (plugins.folder.getFullPathName()), crashProtection);

    EXPECT_EQ (filesOf (list), pathsOf ({delay, synth}));
    EXPECT_EQ (list.getBlacklistedFiles(), pathsOf ({faulty}));
    EXPECT_TRUE (crashProtection.loadFileAsString().trim().isEmpty())
        << "this process did not crash, so nothing should be left in the crash-protection file";
}

// The hanging case waits out a short time-out, still long enough for the well-behaved
// bundles beside it on a busy machine (they take a tenth of a second or so).
INSTANTIATE_TEST_SUITE_P (Fixtures, FaultyPluginScan,
                          ::testing::Values (FaultyCase{"TevalonCrash", OutOfProcessPluginScanner::defaultTimeoutMs},
                                             FaultyCase{"TevalonHang", 5000}),
                          [] (const auto& testCase) { return std::string (testCase.param.bundle); });

TEST (ChildProcessScanning, DroppedFilesAreScannedTheSameWay)
{
    FixtureFolder plugins;
    const auto crash = plugins.add ("TevalonCrash");
    const auto notes = plugins.add ("TevalonNotes");
    juce::KnownPluginList list;
    useChildProcessScanning (list);

    juce::OwnedArray<juce::PluginDescription> found;
    list.scanAndAddDragAndDroppedFiles (programFormats(), {crash.getFullPathName(), notes.getFullPathName()}, found);

    EXPECT_EQ (filesOf (list), pathsOf ({notes}));
    EXPECT_TRUE (list.getBlacklistedFiles().contains (crash.getFullPathName()));
}

TEST (ChildProcessScanning, WithoutTheScannerExecutableFilesAreScannedInThisProcess)
{
    FixtureFolder plugins;
    const auto delay = plugins.add ("TevalonDelay");
    juce::KnownPluginList list;
    list.setCustomScanner (std::make_unique<OutOfProcessPluginScanner> (plugins.file ("no-such-scanner")));

    juce::OwnedArray<juce::PluginDescription> found;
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

    scanFolders (list, formatNamed ("VST3"), juce::FileSearchPath (plugins.folder.getFullPathName()), crashProtection);

    EXPECT_EQ (filesOf (list), pathsOf ({synth}));
    EXPECT_EQ (list.getBlacklistedFiles(), pathsOf ({delay}));
    crashProtection.deleteFile();
}

//==============================================================================
TEST (KnownPluginListStorage, EveryChangeIsWrittenToTheSettingsFileAtOnce)
{
    FixtureFolder plugins;
    plugins.add ("TevalonDelay");
    plugins.add ("TevalonCrash");
    auto& settings = testSettingsFile();
    settings.removeValue (pluginListKey);
    settings.saveIfNeeded();

    juce::KnownPluginList list;
    useChildProcessScanning (list);
    const KnownPluginListKeeper keeper (list, settings);
    scanFolders (list, formatNamed ("VST3"), juce::FileSearchPath (plugins.folder.getFullPathName()),
                 crashProtectionFile (settings));

    // Read back from the disk, well before the store's own 3000 ms save timer.
    auto storedList = [&settings]
    {
        juce::KnownPluginList stored;
        const juce::PropertiesFile onDisk (settings.getFile(), makeAppSettingsOptions());
        restoreKnownPlugins (stored, onDisk);
        return stored.createXml()->toString();
    };
    const auto expected = list.createXml()->toString();
    ASSERT_EQ (list.getNumTypes(), 1);
    ASSERT_EQ (list.getBlacklistedFiles().size(), 1);
    EXPECT_TRUE (pumpUntil ([&] { return storedList() == expected; }, 1500)) << storedList();

    list.clear();
    EXPECT_TRUE (pumpUntil ([&] { return storedList() == list.createXml()->toString(); }, 1500)) << storedList();
}

TEST (KnownPluginListStorage, AMissingOrUnreadableEntryLeavesTheListAsItIs)
{
    auto& settings = testSettingsFile();
    juce::KnownPluginList list;
    list.addToBlacklist ("/kept/file.so");

    for (const auto* stored : {static_cast<const char*> (nullptr), "not xml at all"})
    {
        if (stored == nullptr)
            settings.removeValue (pluginListKey);
        else
            settings.setValue (pluginListKey, stored);
        restoreKnownPlugins (list, settings);
        EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray ("/kept/file.so")) << (stored ? stored : "absent");
    }
    settings.removeValue (pluginListKey);
}
} // namespace tevalon::test
