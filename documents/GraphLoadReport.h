#pragma once

#include "graph/GraphTypes.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace tevalon
{
/** What a graph reader left out. The documents themselves stay silent about it; a caller
    that wants to tell someone (a batch tool, for instance) asks for this report. */
struct GraphLoadReport
{
    struct SkippedFilter
    {
        juce::String uid;        // the "uid" text as the file has it
        juce::String pluginName; // from its "PLUGIN" element; empty when there is none
        juce::String formatName;
        juce::String reason;
    };

    struct DroppedConnection
    {
        Connection connection;
        juce::String reason;
    };

    std::vector<SkippedFilter> skippedFilters;
    std::vector<DroppedConnection> droppedConnections;

    bool isComplete() const noexcept { return skippedFilters.empty() && droppedConnections.empty(); }
};
} // namespace tevalon
