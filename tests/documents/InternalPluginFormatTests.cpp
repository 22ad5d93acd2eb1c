// The built-in format: its descriptions and what it creates from them.
#include "DocumentFixtures.h"

#include "documents/InternalPluginFormat.h"

namespace tevalon::test
{
namespace
{
// Goes through the manager, which picks the format by the description's pluginFormatName, so the
// tests cover that lookup as well as the creation. On failure the result is null and error holds
// the reason.
std::unique_ptr<juce::AudioPluginInstance> createThroughManager (const juce::PluginDescription& d, juce::String& error)
{
    return sharedFormats().createPluginInstance (d, 48000.0, 512, error);
}
} // namespace

TEST (InternalFormat, DescriptionsAreThoseOfFreeStandingIOProcessors)
{
    InternalPluginFormat format;
    EXPECT_EQ (format.getName(), "Internal");

    // The descriptions are references to members of format, which must live as long as the table.
    const struct
    {
        const juce::PluginDescription& description;
        const char* name;
    } cases[] = {{format.audioInputType, "Audio Input"},
                 {format.audioOutputType, "Audio Output"},
                 {format.midiInputType, "MIDI Input"}};

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.description.name, c.name);
        EXPECT_EQ (c.description.pluginFormatName, "Internal");
        EXPECT_EQ (c.description.category, "I/O devices");
        EXPECT_EQ (c.description.manufacturerName, "JUCE");
        EXPECT_EQ (c.description.version, "1.0");
        // The id is derived from the name, so renaming a built-in type changes its id as well.
        EXPECT_EQ (c.description.uniqueId, juce::String (c.name).hashCode());
        EXPECT_FALSE (c.description.isInstrument);
    }
}

TEST (InternalFormat, AppendsThreeCopiesInMenuOrderAfterExistingEntries)
{
    InternalPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> list;
    // The list owns and deletes its entries, so whatever appendBuiltInTypes adds must be heap
    // copies and not the format's own members.
    list.add (new juce::PluginDescription (TestPluginFormat::describe ("Existing")));

    format.appendBuiltInTypes (list);

    // One existing entry plus three built-ins; the check stops the test before the indexing below
    // could run past a shorter list.
    ASSERT_EQ (list.size(), 4);
    EXPECT_EQ (list[0]->name, "Existing");
    EXPECT_EQ (list[1]->name, "Audio Input");
    EXPECT_EQ (list[2]->name, "Audio Output");
    EXPECT_EQ (list[3]->name, "MIDI Input");
    // Starts at 1 because entry 0 comes from the test format.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ (list[i]->pluginFormatName, "Internal");
}

TEST (InternalFormat, CreatesEachBuiltInByExactNameThroughTheManager)
{
    InternalPluginFormat format;
    const struct
    {
        const juce::PluginDescription& description;
        IO::IOKind kind;
    } cases[] = {{format.audioInputType, IO::AudioInput},
                 {format.audioOutputType, IO::AudioOutput},
                 {format.midiInputType, IO::MidiInput}};

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.description.name);
        juce::String error;
        auto instance = createThroughManager (c.description, error);
        // The cast gives null for a failed creation and for a processor of another type alike, so
        // the one check below covers both.
        auto* io = dynamic_cast<IO*> (instance.get());
        ASSERT_NE (io, nullptr);
        EXPECT_EQ (io->getKind(), c.kind);
        // Creation alone ties the processor to no graph.
        EXPECT_EQ (io->getParentGraph(), nullptr);
        EXPECT_TRUE (error.isEmpty());
    }
}

TEST (InternalFormat, UnknownNamesFailWithTheFormatsText)
{
    InternalPluginFormat format;
    // Near misses that a lenient comparison would let through: another case, an empty name, a type
    // the format doesn't offer and a trailing space.
    for (auto* name : {"audio output", "", "MIDI Output", "Audio Input "})
    {
        SCOPED_TRACE (name);
        // Starts from a valid description and changes the name alone, so the manager still finds
        // the internal format and the refusal comes from there.
        auto description = format.audioOutputType;
        description.name = name;

        juce::String error;
        EXPECT_EQ (createThroughManager (description, error), nullptr);
        // The format's own words must reach the caller through the manager unchanged.
        EXPECT_EQ (error, "Invalid internal plugin name");
        EXPECT_EQ (format.instantiateBuiltIn (name), nullptr);
    }
}

TEST (InternalFormat, AnswersTheFormatQueriesOfABuiltInFormat)
{
    InternalPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, "/any/file");
    EXPECT_TRUE (found.isEmpty());
    // The manager asks this before it hands a description to a format, so an answer of false would
    // stop the built-ins from being created.
    EXPECT_TRUE (format.fileMightContainThisPluginType ("anything"));
    EXPECT_EQ (format.getNameOfPluginFromIdentifier ("id"), "id");
    EXPECT_FALSE (format.pluginNeedsRescanning (format.audioInputType));
    EXPECT_TRUE (format.doesPluginStillExist (format.audioInputType));
    // There are no files behind these types: scanning is off, the search paths stay empty, and yet
    // the types count as existing and up to date.
    EXPECT_FALSE (format.canScanForPlugins());
    EXPECT_TRUE (format.isTrivialToScan());
    EXPECT_TRUE (format.searchPathsForPlugins (juce::FileSearchPath ("/usr"), true, true).isEmpty());
    EXPECT_EQ (format.getDefaultLocationsToSearch().getNumPaths(), 0);
    EXPECT_FALSE (format.requiresUnblockedMessageThreadDuringCreation (format.audioInputType));
}

TEST (PluginFormats, FrameworkFormatsComeFirstThenInternal)
{
    juce::AudioPluginFormatManager formats;
    addPluginFormats (formats);

    juce::StringArray names;
    // getFormats lists them in the order they were added, which is what the last check relies on.
    for (auto* format : formats.getFormats())
        names.add (format->getName());

    EXPECT_TRUE (names.contains ("VST3")) << names.joinIntoString (",");
    EXPECT_TRUE (names.contains ("LV2")) << names.joinIntoString (",");
    // A missing name gives index -1, which can't equal the last index once the checks above have
    // found other formats. The order of VST3 and LV2 between themselves is left open.
    EXPECT_EQ (names.indexOf ("Internal"), names.size() - 1) << names.joinIntoString (",");
}
} // namespace tevalon::test
