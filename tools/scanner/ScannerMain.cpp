// tevalon-plugin-scanner: lists the plug-in types of one file for the program, in a process
// of its own, so that a plug-in that crashes or hangs while it is scanned cannot take the
// program down. Its work lives in the core library (app/PluginScanning).
#include "app/PluginScanning.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // Plug-ins expect a message thread; this one becomes it.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    const int exitCode = tevalon::runPluginScannerProcess (arguments);

    // The answer is written. Plug-ins that hang or crash while they are unloaded must not turn
    // it into a time-out or a crash, so the process ends without unloading them.
    std::_Exit (exitCode);
}
