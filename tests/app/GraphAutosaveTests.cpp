// The four graphs reach the settings file soon after every edit, and only after one, on a
// main window in this process whose streams run on the test services' JACK server.
#include "ProgramTestSupport.h"

#include "app/AppSettings.h"
#include "app/AudioStreams.h"
#include "support/TestProcessors.h"

namespace tevalon::test
{
namespace
{
// The longest time an edit may take to reach the file. The tests also use it as the time to wait
// before concluding that nothing is going to be written.
constexpr juce::uint32 promisedMs = 2000;

/** A plug-in with one knob; its state is the knob's value. */
class OneKnobPlugin : public QuietProcessor<juce::AudioPluginInstance>
{
public:
    OneKnobPlugin()
        : QuietProcessor (BusesProperties()
                              .withInput ("In", juce::AudioChannelSet::stereo())
                              .withOutput ("Out", juce::AudioChannelSet::stereo()))
    {
        // The plug-in side of the framework hides this from hosted instances; a test plug-in is both.
        juce::AudioProcessor::addParameter (knob = new juce::AudioParameterFloat ("knob", "Knob", 0.0f, 1.0f, 0.5f));
    }

    const juce::String getName() const override { return "One Knob"; }
    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = getName();
        d.pluginFormatName = "Test";
    }
    // Writes the knob's value as one float. The `false` makes the stream replace what the block
    // held, and the block gets its final size when the temporary stream goes at the end of the
    // statement.
    void getStateInformation (juce::MemoryBlock& block) override
    {
        juce::MemoryOutputStream (block, false).writeFloat (knob->get());
    }

    // Owned by the processor once added, so the pointer is good only while the plug-in lives.
    juce::AudioParameterFloat* knob = nullptr;
};

struct Window : MainWindowHarness
{
    using MainWindowHarness::MainWindowHarness;

    bool ready()
    {
        return pumpUntil ([this] { return streamsAreStereo (*window); }, 10000);
    }
    FilterGraph& graph (int stream) { return window->getGraphView().graphEditor (stream).graph; }

    /** A stream's graph as the file on disk holds it now. */
    std::unique_ptr<juce::XmlElement> storedGraph (int stream)
    {
        // A new PropertiesFile is read on each call, so the answer comes from the disk and not
        // from what the program holds in memory. Null means that there is no file yet or no graph
        // under the stream's key.
        const auto file = settings.settingsFile();
        if (! file.existsAsFile())
            return {};
        return juce::PropertiesFile (file, makeAppSettingsOptions()).getXmlValue (streams::graphKey (stream));
    }
    // Gives an empty string when nothing is stored, so two readings can be compared without a
    // check for null.
    juce::String storedText (int stream)
    {
        auto element = storedGraph (stream);
        return element != nullptr ? element->toString() : juce::String();
    }
};

// The element found still belongs to `graph` and must not be used after it; null when no FILTER
// child has the uid.
const juce::XmlElement* filterWithUid (const juce::XmlElement& graph, int uid)
{
    for (auto* filter : graph.getChildWithTagNameIterator ("FILTER"))
        if (filter->getIntAttribute ("uid") == uid)
            return filter;
    return nullptr;
}

struct EditCase
{
    const char* name;
    int stream;
    std::function<void (Window&)> edit;
    // Tells whether the stored graph contains the edit, so a file written for some other reason
    // does not count.
    std::function<bool (const juce::XmlElement& storedGraph)> shows;
};

const EditCase editCases[] = {
    {"connection", 2,
     [] (Window& w) {
         w.graph (2).connect ({{1, 0}, {2, 0}});
     },
     [] (const juce::XmlElement& g) { return countConnections (g) == 1; }},
    {"move", 3, [] (Window& w) { w.graph (3).moveNode (2, 0.3, 0.7); },
     [] (const juce::XmlElement& g)
     {
         auto* output = filterWithUid (g, 2);
         return output != nullptr && output->getDoubleAttribute ("x") == 0.3;
     }},
    {"deletion", 4, [] (Window& w) { w.graph (4).deleteNode (1); },
     [] (const juce::XmlElement& g) { return filterWithUid (g, 1) == nullptr && filterWithUid (g, 2) != nullptr; }},
    {"newPlugin", 1,
     [] (Window& w) {
         w.graph (1).placeInstance (std::make_unique<OneKnobPlugin>(), {}, {0.5, 0.5});
     },
     [] (const juce::XmlElement& g) { return filterWithUid (g, 3) != nullptr; }},
};

class AutosavedEdit : public ::testing::TestWithParam<EditCase>
{
};

TEST_P (AutosavedEdit, ReachesTheFileWithinTwoSecondsAndTheOtherGraphsStayUnwritten)
{
    Window window;
    ASSERT_TRUE (window.ready()) << "needs the JACK server of scripts/with-test-services.sh";
    // Waits the full promised time after the start, so a write caused by the start itself would
    // have shown by now.
    pumpMessages ((int) promisedMs);
    EXPECT_FALSE (window.settings.settingsFile().exists()) << "nothing was edited, so nothing was written";

    GetParam().edit (window);
    // Taken once the edit has returned, so the limit covers the wait for the file and not the
    // edit's own run time.
    const auto editedAt = juce::Time::getMillisecondCounter();
    std::unique_ptr<juce::XmlElement> stored;
    // Waits up to 10 seconds, well past the limit, so a late write fails on the time below and a
    // missing one fails here. Each try keeps its reading in `stored`.
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            stored = window.storedGraph (GetParam().stream);
            return stored != nullptr && GetParam().shows (*stored);
        },
        10000))
        << "the edit never reached the file";
    EXPECT_LE (juce::Time::getMillisecondCounter() - editedAt, promisedMs);

    // The other streams must have no entry at all: a save that wrote the four graphs together
    // would fail here, even with unchanged contents.
    for (int other = 1; other <= 4; ++other)
    {
        if (other != GetParam().stream)
        {
            EXPECT_EQ (window.storedGraph (other), nullptr) << "stream " << other << " was not edited";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (GraphAutosave, AutosavedEdit, ::testing::ValuesIn (editCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (GraphAutosave, APluginParameterChangeIsAnEdit)
{
    Window window;
    ASSERT_TRUE (window.ready());
    auto plugin = std::make_unique<OneKnobPlugin>();
    // Fetched before the plug-in is moved into the graph, as the local pointer is null afterwards.
    auto* knob = plugin->knob;
    window.graph (1).placeInstance (std::move (plugin), {}, {0.5, 0.5});
    // Placing the plug-in is an edit too. Its write has to arrive first, or it could be taken for
    // the one that the knob causes.
    ASSERT_TRUE (pumpUntil ([&] { return window.storedGraph (1) != nullptr; }, 10000));
    const auto before = window.storedText (1);

    // Moves the knob from its default 0.5 to 0.9 and tells the listeners, as a change made in the
    // plug-in itself would.
    knob->setValueNotifyingHost (0.9f);
    ASSERT_TRUE (pumpUntil ([&] { return window.storedText (1) != before; }, 10000))
        << "the new state never reached the file";
}

TEST (GraphAutosave, EditsThatNeverPauseAreStillWrittenInTime)
{
    Window window;
    ASSERT_TRUE (window.ready());

    // A drag that goes on for four seconds: the file must follow it on the way.
    const auto start = juce::Time::getMillisecondCounter();
    // A negative value means that nothing has been seen in the file yet, as the y positions used
    // here start at 0.1.
    double storedWhileDragging = -1.0;
    for (int step = 0; juce::Time::getMillisecondCounter() - start < 4000; ++step)
    {
        // Each step changes y a little, so each is a real edit: after 20 steps, about a second, y
        // is 0.11. The pauses of 50 ms are far shorter than the limit, so a save that waited for a
        // long enough pause would not come in time.
        window.graph (2).moveNode (1, 0.5, 0.1 + 0.0005 * step);
        pumpMessages (50);
        if (auto stored = window.storedGraph (2); stored != nullptr && storedWhileDragging < 0.0)
        {
            // The extra 50 ms allow for the one pump between two looks at the file.
            EXPECT_LE (juce::Time::getMillisecondCounter() - start, promisedMs + 50);
            auto* input = filterWithUid (*stored, 1);
            ASSERT_NE (input, nullptr);
            storedWhileDragging = input->getDoubleAttribute ("y");
        }
    }
    // Step 0 puts y at exactly 0.1, so a value above it shows that a later position of the drag
    // was stored.
    EXPECT_GT (storedWhileDragging, 0.1) << "nothing was written while the edits went on";
}

TEST (GraphAutosave, AGraphThatLostAPluginAtStartUpKeepsItsStoredFormUntilEdited)
{
    // Stream 1's stored graph names a plug-in that is not there today.
    auto missing = graphWithConnections ({{0, 0}});
    // Adds a third node, uid 7, whose description points to a file that does not exist, so the
    // plug-in cannot be loaded.
    auto* filter = missing->createNewChildElement ("FILTER");
    filter->setAttribute ("uid", 7);
    juce::PluginDescription absent;
    absent.name = "Gone Today";
    absent.pluginFormatName = "VST3";
    absent.fileOrIdentifier = "/nowhere/GoneToday.vst3";
    // The parent element takes ownership of the child, hence the release.
    filter->addChildElement (absent.createXml().release());
    const auto storedBefore = missing->toString();

    Window window ([&] (juce::PropertiesFile& settings) { settings.setValue ("Graph1", missing.get()); });
    ASSERT_TRUE (window.ready());
    // Two nodes mean that the plug-in was dropped from the running graph. Saving that graph now
    // would lose the plug-in's entry in the file.
    ASSERT_EQ (window.graph (1).engine().getNumNodes(), 2);

    // Stream 2's write is the proof that a save has taken place; only then does it mean something
    // that stream 1's text is the same.
    window.graph (2).connect ({{1, 0}, {2, 0}});
    ASSERT_TRUE (pumpUntil ([&] { return window.storedGraph (2) != nullptr; }, 10000));
    EXPECT_EQ (window.storedText (1), storedBefore) << "an edit of another stream rewrote stream 1";

    // An edit of stream 1 itself ends the protection, and its stored form may then change.
    window.graph (1).moveNode (1, 0.2, 0.2);
    EXPECT_TRUE (pumpUntil ([&] { return window.storedText (1) != storedBefore; }, 10000));
}
} // namespace
} // namespace tevalon::test
