#pragma once

#include "graph/GraphTypes.h"

namespace tevalon
{
/** What a controller or a remote sets: a connection's gain, a node's bypass or send amount,
    or one parameter of a node's processor. */
struct ControlTarget
{
    enum class Kind
    {
        connectionGain,
        bypass,
        sendAmount,
        parameter
    };

    Kind kind;
    NodeId nodeId;
    int parameterIndex;
    Connection connection;
};
} // namespace tevalon
