// The program's entry point; everything else lives in the core library.
#include "app/PluginHostApp.h"

START_JUCE_APPLICATION (tevalon::PluginHostApp)
