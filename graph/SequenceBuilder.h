#pragma once

#include "AudioProcessorGraph.h"

#include <vector>

namespace tevalon
{
template <typename FloatType> class GraphRenderSequence;

/** Two builders produce identical programs: the fast one, used by the graph, and
    a plain one that follows the rules literally, kept to check the fast one. */
enum class BuilderKind
{
    fast,
    reference
};

/** Compiles the graph into both precisions' sequences in one walk; also updates
    the graph's reported latency. */
void buildSequences (AudioProcessorGraph& graph, GraphRenderSequence<float>& single, GraphRenderSequence<double>& twice,
                     BuilderKind kind = BuilderKind::fast);

/** Compiles the graph into one sequence; also updates the graph's reported latency. */
void buildSequence (AudioProcessorGraph& graph, GraphRenderSequence<float>& sequence,
                    BuilderKind kind = BuilderKind::fast);
void buildSequence (AudioProcessorGraph& graph, GraphRenderSequence<double>& sequence,
                    BuilderKind kind = BuilderKind::fast);

/** The order in which a build renders the graph's nodes. */
std::vector<NodeId> renderOrder (const AudioProcessorGraph& graph, BuilderKind kind = BuilderKind::fast);
} // namespace tevalon
