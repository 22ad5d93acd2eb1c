/*
 * Supplies the plug-ins, graphs, files and XML that the document tests share. A test either puts a
 * StateKeeperPlugin straight into the engine through TestGraph, or lets the document create one
 * from a description, which goes through the shared format manager to TestPluginFormat. The
 * manager is built on first use and then serves every TestGraph.
 */
#include "DocumentFixtures.h"

#include "support/TestParameter.h"

#include "app/AppSettings.h"
#include "support/TemporarySettings.h"

namespace tevalon::test
{
namespace
{
// Initialised for its side effect before the tests run, so that the settings are redirected before
// a test can open them.
[[maybe_unused]] const bool settingsInTempFolder = useTemporarySettings ("tevalon-settings");
} // namespace

StateKeeperPlugin::StateKeeperPlugin (const juce::PluginDescription& d) : description (d)
{
    setPlayConfigDetails (d.numInputChannels, d.numOutputChannels, 44100.0, 512);
    addHostedParameter (std::make_unique<TestParameter> ("Level", 0.25f));
}

juce::PluginDescription TestPluginFormat::describe (const juce::String& name, int ins, int outs)
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    // Must equal TestPluginFormat::getName(), since the format manager picks the format by this
    // name.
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

juce::AudioPluginFormatManager& sharedFormats()
{
    // Freed with the framework's singletons at the end of the run.
    struct Holder : juce::DeletedAtShutdown
    {
        Holder()
        {
            addPluginFormats (formats);
            // The manager takes ownership of the format.
            formats.addFormat (new TestPluginFormat());
        }
        juce::AudioPluginFormatManager formats;
    };
    static auto* holder = new Holder();
    return holder->formats;
}

NodeId TestGraph::addPlugin (const juce::String& name, NodeId id, int ins, int outs)
{
    // Adding past the history leaves no undo step, so a test's own edits start from a clean
    // history. Returns 0 if the engine refuses the node.
    auto node = engineOutsideHistory().addNode (
        std::make_unique<StateKeeperPlugin> (TestPluginFormat::describe (name, ins, outs)), id);
    return node != nullptr ? node->nodeId : 0;
}

std::vector<NodeId> TestGraph::nodeIds() const
{
    std::vector<NodeId> ids;
    for (auto& node : engine().getNodes())
        ids.push_back (node->nodeId);
    return ids;
}

// createTempFile only chooses an unused name, so the folder still has to be created.
TempFolder::TempFolder() : folder (juce::File::createTempFile ("tevalon-test"))
{
    folder.createDirectory();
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

} // namespace tevalon::test
