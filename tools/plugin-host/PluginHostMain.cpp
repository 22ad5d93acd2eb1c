// tevalon-plugin-host: runs one plug-in of the program's graph in a process of its own, so
// that a plug-in that crashes or hangs while it plays takes only this process down. Its work
// lives in the core library (isolation/IsolatedChild).
#include "documents/PluginFormats.h"
#include "isolation/IsolatedChild.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

int main()
{
    // Plug-ins expect a message thread; this one becomes it.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    tevalon::addPluginFormats (formats);
    const int exitCode = tevalon::isolation::runIsolatedChild (formats);

    // Plug-ins that hang or crash while they are unloaded must not outlive the node.
    std::_Exit (exitCode);
}
