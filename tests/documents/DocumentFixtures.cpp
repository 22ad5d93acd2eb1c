#include "DocumentFixtures.h"

#include "app/AppSettings.h"

namespace tevalon::test
{
namespace
{
/** Keeps the documents' settings (recent files) in a temporary folder for the whole run,
    so that no test touches the user's real settings file. */
class TemporarySettingsEnvironment : public ::testing::Environment
{
public:
    void SetUp () override
    {
        folder = juce::File::createTempFile ("tevalon-settings");
        folder.createDirectory ();
        store = std::make_unique<juce::ApplicationProperties> ();
        store->setStorageParameters (makeAppSettingsOptions (folder));
        installAppSettings (store.get ());
    }

    void TearDown () override
    {
        installAppSettings (nullptr);
        store.reset ();
        folder.deleteRecursively ();
    }

    static inline TemporarySettingsEnvironment* instance = nullptr;
    std::unique_ptr<juce::ApplicationProperties> store;
    juce::File folder;
};

[[maybe_unused]] const auto* const settingsEnvironment =
    ::testing::AddGlobalTestEnvironment (TemporarySettingsEnvironment::instance = new TemporarySettingsEnvironment ());
} // namespace

StateKeeperPlugin::StateKeeperPlugin (const juce::PluginDescription& d) : description (d)
{
    setPlayConfigDetails (d.numInputChannels, d.numOutputChannels, 44100.0, 512);
}

juce::PluginDescription TestPluginFormat::describe (const juce::String& name, int ins, int outs)
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.pluginFormatName = "Test";
    d.fileOrIdentifier = "test:" + name;
    d.category = "Test";
    d.manufacturerName = "Tevalon tests";
    d.version = "1";
    d.numInputChannels = ins;
    d.numOutputChannels = outs;
    return d;
}

void TestPluginFormat::createPluginInstance (const juce::PluginDescription& d, double, int,
                                             PluginCreationCallback callback)
{
    if (d.name == "Broken")
        callback (nullptr, "cannot load Broken");
    else
        callback (std::make_unique<StateKeeperPlugin> (d), {});
}

juce::AudioPluginFormatManager& sharedFormats ()
{
    // Freed with the framework's singletons at the end of the run.
    struct Holder : juce::DeletedAtShutdown
    {
        Holder ()
        {
            addPluginFormats (formats);
            formats.addFormat (new TestPluginFormat ());
        }
        juce::AudioPluginFormatManager formats;
    };
    static auto* holder = new Holder ();
    return holder->formats;
}

NodeId TestGraph::addPlugin (const juce::String& name, NodeId id, int ins, int outs)
{
    auto node = processingGraph.addNode (
        std::make_unique<StateKeeperPlugin> (TestPluginFormat::describe (name, ins, outs)), id);
    return node != nullptr ? node->nodeId : 0;
}

std::vector<NodeId> TestGraph::nodeIds () const
{
    std::vector<NodeId> ids;
    for (auto& node : processingGraph.getNodes ())
        ids.push_back (node->nodeId);
    return ids;
}

TempFolder::TempFolder () : folder (juce::File::createTempFile ("tevalon-test"))
{
    folder.createDirectory ();
}

juce::File TempFolder::write (const juce::String& name, const juce::String& text) const
{
    auto f = file (name);
    EXPECT_TRUE (f.replaceWithText (text));
    return f;
}

std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text)
{
    auto xml = juce::XmlDocument::parse (text);
    EXPECT_NE (xml, nullptr) << text;
    return xml;
}

juce::ApplicationProperties& testSettings ()
{
    return *TemporarySettingsEnvironment::instance->store;
}
} // namespace tevalon::test
