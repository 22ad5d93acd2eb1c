// The settings store's options and the accessor that tests and tools can redirect.
#include "DocumentFixtures.h"

#include "app/AppSettings.h"

namespace tevalon::test
{
TEST (AppSettings, OptionsAreTheProgramsAndTheFileLiesWhereTheFrameworkPutsIt)
{
    constexpr bool is64Bit = sizeof (void*) == 8;
    // The pointer width picks the application name. Since the default file is named after it,
    // 32-bit and 64-bit builds keep separate settings.
    const auto options = makeAppSettingsOptions();
    EXPECT_EQ (options.applicationName, is64Bit ? "Tevalon64" : "Tevalon");
    EXPECT_EQ (options.filenameSuffix, "settings");
    EXPECT_TRUE (options.folderName.isEmpty());
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.processLock, nullptr);

#if JUCE_LINUX
    // With an empty folder name the framework makes a hidden folder from the application name, so
    // "Tevalon64" appears in both the folder and the file.
    EXPECT_EQ (options.getDefaultFile(),
               juce::File (is64Bit ? "~/.Tevalon64/Tevalon64.settings" : "~/.Tevalon/Tevalon.settings"));
#endif
}

TEST (AppSettings, AnInstalledStoreIsTheOneEveryoneGetsAndWritesIntoItsFolder)
{
    EXPECT_EQ (&getAppSettings(), &testSettings());

    TempFolder temp;
    juce::ApplicationProperties store;
    store.setStorageParameters (makeAppSettingsOptions (temp.folder));
    installAppSettings (&store);

    getAppSettings().getUserSettings()->setValue ("someKey", "someValue");
    // Saving at once puts the file on disk before it is read below, without waiting for the
    // delayed save.
    EXPECT_TRUE (getAppSettings().saveIfNeeded());

    // The shared store goes back before the assertions, because a failed one returns early and
    // would leave the installed pointer aimed at a destroyed local.
    installAppSettings (&testSettings());
    EXPECT_EQ (&getAppSettings(), &testSettings());

    const auto written = temp.file (settingsApplicationName() + ".settings");
    ASSERT_TRUE (written.existsAsFile());
    auto xml = juce::parseXML (written);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    EXPECT_TRUE (written.loadFileAsString().contains ("someValue"));
}
} // namespace tevalon::test
