/*
 * Registers a gtest environment that looks up XSetErrorHandler at run time, before the first test,
 * and installs a handler that ignores errors.
 */
#include "LenientXErrors.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace tevalon::test
{
namespace
{
class LenientXErrors : public ::testing::Environment
{
public:
    void SetUp() override
    {
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);
        // Where the library or the function is not found, nothing is installed and the tests still
        // run.
        if (library.open ("libX11.so.6"))
            if (auto setHandler = reinterpret_cast<SetHandler> (library.getFunction ("XSetErrorHandler")))
                setHandler ([] (void*, void*) { return 0; });
    }

private:
    juce::DynamicLibrary library;
};
} // namespace

bool ignoreXErrorsLikeTheProgram()
{
    ::testing::AddGlobalTestEnvironment (new LenientXErrors());
    return true;
}
} // namespace tevalon::test
