#include "AppSettings.h"

namespace tevalon
{
namespace
{
juce::ApplicationProperties* installedStore = nullptr;

/** Holds the store that getAppSettings() falls back to; freed with the framework's
    other singletons so that pending changes are written while the message manager lives. */
class DefaultSettingsStore : private juce::DeletedAtShutdown
{
public:
    static juce::ApplicationProperties& get()
    {
        if (instance == nullptr)
            instance = new DefaultSettingsStore();
        return instance->store;
    }

    ~DefaultSettingsStore() override
    {
        store.closeFiles();
        instance = nullptr;
    }

private:
    DefaultSettingsStore() { store.setStorageParameters (makeAppSettingsOptions()); }

    static inline DefaultSettingsStore* instance = nullptr;
    juce::ApplicationProperties store;
};
} // namespace

juce::String settingsApplicationName()
{
    constexpr bool is64Bit = sizeof (void*) == 8;
    return is64Bit ? "Tevalon64" : "Tevalon";
}

juce::PropertiesFile::Options makeAppSettingsOptions (const juce::File& folder)
{
    juce::PropertiesFile::Options options;
    options.applicationName = settingsApplicationName();
    options.filenameSuffix = "settings";
    // An absolute folder name replaces the framework's choice of folder on every platform.
    options.folderName = folder == juce::File() ? juce::String() : folder.getFullPathName();
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    options.osxLibrarySubFolder = "Application Support";
    return options;
}

juce::ApplicationProperties& getAppSettings()
{
    if (installedStore != nullptr)
        return *installedStore;
    return DefaultSettingsStore::get();
}

void installAppSettings (juce::ApplicationProperties* store)
{
    installedStore = store;
}
} // namespace tevalon
