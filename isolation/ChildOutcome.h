#pragma once

namespace tevalon
{
/** How an isolated plug-in's child stands, as the node shows it. */
enum class ChildOutcome
{
    running,       // it serves the node's blocks
    crashed,       // it died, closed its channel, or wrote a reply that does not fit the
                   // request: killed if still there; the node passes its input on
    notResponding, // two seconds of blocks went by without its reply: killed; the node
                   // passes its input on
};
} // namespace tevalon
