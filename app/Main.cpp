// The program's entry point; everything else lives in the core library. The command line is
// answered before the framework starts, so that --help, --version and a missing display need
// neither an X server nor an audio server.
#include "app/CommandLine.h"
#include "app/PluginHostApp.h"

namespace
{
juce::JUCEApplicationBase* createApplication()
{
    return new tevalon::PluginHostApp();
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    tevalon::commandline::Request request;
    if (const auto exitCode = tevalon::commandline::answerBeforeStart (arguments, request))
        return *exitCode;

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
