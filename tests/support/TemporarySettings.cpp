/*
 * Registers a gtest environment that makes a temporary folder with a settings store before the
 * first test, installs that store as the program's settings, and removes both after the last test.
 * testSettings() hands out the same store, so it can be called only between SetUp and TearDown.
 */
#include "TemporarySettings.h"

#include "app/AppSettings.h"

#include <gtest/gtest.h>

namespace tevalon::test
{
namespace
{
class TemporarySettingsEnvironment : public ::testing::Environment
{
public:
    explicit TemporarySettingsEnvironment (const char* prefix) : folderPrefix (prefix) {}

    void SetUp() override
    {
        folder = juce::File::createTempFile (folderPrefix);
        folder.createDirectory();
        store = std::make_unique<juce::ApplicationProperties>();
        store->setStorageParameters (makeAppSettingsOptions (folder));
        installAppSettings (store.get());
    }

    void TearDown() override
    {
        // Uninstalled first, so that the program keeps no pointer to a destroyed store. The folder
        // goes last, because the store's files may still be saved as they are destroyed.
        installAppSettings (nullptr);
        store.reset();
        folder.deleteRecursively();
    }

    const char* folderPrefix;
    std::unique_ptr<juce::ApplicationProperties> store;
    juce::File folder;
};

TemporarySettingsEnvironment* environment = nullptr;
} // namespace

bool useTemporarySettings (const char* folderPrefix)
{
    environment = new TemporarySettingsEnvironment (folderPrefix);
    ::testing::AddGlobalTestEnvironment (environment); // gtest owns it
    return true;
}

juce::ApplicationProperties& testSettings()
{
    jassert (environment != nullptr && environment->store != nullptr);
    return *environment->store;
}
} // namespace tevalon::test
