// Every input kept in the fuzzing corpus, replayed through the same entries the fuzz targets
// use: whatever a fuzzer once found stays fixed without anyone fuzzing.
#include "fuzz/FuzzEntries.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#ifndef TEVALON_FUZZ_CORPUS
#error "TEVALON_FUZZ_CORPUS must name the fuzzing corpus folder"
#endif

namespace tevalon::test
{
namespace
{
using Entry = void (*) (const uint8_t*, size_t);

template <typename EntryFunction> void replay (const char* target, EntryFunction entry)
{
    const auto folder = juce::File (TEVALON_FUZZ_CORPUS).getChildFile (target);
    const auto inputs = folder.findChildFiles (juce::File::findFiles, true);
    ASSERT_FALSE (inputs.isEmpty()) << "no corpus in " << folder.getFullPathName();

    for (auto& input : inputs)
    {
        SCOPED_TRACE (input.getFileName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (input.loadFileAsData (bytes));
        entry (input, static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
    }
}
} // namespace

/** An entry that looks only at the bytes. */
auto plain (Entry entry)
{
    return [entry] (const juce::File&, const uint8_t* data, size_t size) { entry (data, size); };
}

TEST (FuzzCorpus, GraphFilesReplay)
{
    replay ("graph", plain (fuzz::readGraphFile));
}

TEST (FuzzCorpus, StateTextsReplay)
{
    replay ("state", plain (fuzz::decodeStateText));
}

TEST (FuzzCorpus, RenderInputsReplay)
{
    replay ("wav", plain (fuzz::readRenderInput));
}

// The seeds named "hostile-..." are streams no message of which the program may take: a count
// past its limit, a message cut short, a length of zero or past the largest.
TEST (FuzzCorpus, IsolatedChildsMessagesReplayAndTheHostileOnesAreRefused)
{
    int hostile = 0;
    replay ("child",
            [&hostile] (const juce::File& input, const uint8_t* data, size_t size)
            {
                const auto outcome = fuzz::readChildMessages (data, size);
                if (input.getFileName().startsWith ("hostile-"))
                {
                    ++hostile;
                    EXPECT_EQ (outcome.taken, 0);
                }
                else if (input.getParentDirectory().getFileName() == "child")
                {
                    EXPECT_GT (outcome.taken, 0);
                    EXPECT_EQ (outcome.refused, 0);
                }
            });
    EXPECT_GT (hostile, 0);
}

// The seeds named "hostile-..." are datagrams a remote must not get through: each changes
// no graph and is refused.
TEST (FuzzCorpus, OscDatagramsReplayAndTheHostileOnesChangeNothing)
{
    int hostile = 0;
    replay ("osc",
            [&] (const juce::File& file, const uint8_t* data, size_t size)
            {
                const auto outcome = fuzz::controlByOsc (data, size);
                if (! file.getFileName().startsWith ("hostile-"))
                    return;
                ++hostile;
                EXPECT_FALSE (outcome.graphsChanged);
                EXPECT_TRUE (outcome.refused);
            });
    EXPECT_GT (hostile, 0);
}
} // namespace tevalon::test
