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

void replay (const char* target, Entry entry)
{
    const auto folder = juce::File (TEVALON_FUZZ_CORPUS).getChildFile (target);
    const auto inputs = folder.findChildFiles (juce::File::findFiles, true);
    ASSERT_FALSE (inputs.isEmpty()) << "no corpus in " << folder.getFullPathName();

    for (auto& input : inputs)
    {
        SCOPED_TRACE (input.getFileName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (input.loadFileAsData (bytes));
        entry (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
    }
}
} // namespace

TEST (FuzzCorpus, GraphFilesReplay)
{
    replay ("graph", fuzz::readGraphFile);
}

TEST (FuzzCorpus, StateTextsReplay)
{
    replay ("state", fuzz::decodeStateText);
}

TEST (FuzzCorpus, RenderInputsReplay)
{
    replay ("wav", fuzz::readRenderInput);
}
} // namespace tevalon::test
