#pragma once

#include "graph/AudioProcessorGraph.h"

namespace tevalon
{
/** What the graph documents need of the program's plug-in windows: closing them before
    their nodes go. The windows' registry implements this and installs itself, so that the
    documents close windows without knowing any. */
class PluginWindowCloser
{
public:
    virtual ~PluginWindowCloser() = default;

    /** Closes every open window that shows this node (this node only, not others with its id). */
    virtual void closeWindowsFor (const AudioProcessorGraph::Node& node) = 0;

    /** Closes every open plug-in window of the program, newest first. */
    virtual void closeAllWindows() = 0;

    /** Installs the registry (not owned); nullptr when it goes. */
    static void install (PluginWindowCloser* closer) noexcept { installed() = closer; }
    static PluginWindowCloser*& installed() noexcept
    {
        static PluginWindowCloser* current = nullptr;
        return current;
    }
};
} // namespace tevalon
