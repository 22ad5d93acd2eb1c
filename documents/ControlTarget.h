#pragma once

#include "graph/GraphTypes.h"

namespace tevalon
{
/** One value of a stream's graph that a controller or a remote may set: a connection's gain,
    a node's bypass or send amount, or one parameter of a node's processor. Nodes and channels
    are named as in the graph file (uids, channel numbers), so that a target outlives a reload
    of the same graph. */
struct ControlTarget
{
    enum class Kind
    {
        connectionGain,
        bypass,
        sendAmount,
        parameter
    };

    Kind kind = Kind::bypass;
    NodeId nodeId = 0;       // bypass, sendAmount, parameter
    int parameterIndex = -1; // parameter
    Connection connection{}; // connectionGain (its volume is not looked at)

    static ControlTarget gainOf (const Connection& c) { return {Kind::connectionGain, 0, -1, c}; }
    static ControlTarget bypassOf (NodeId node) { return {Kind::bypass, node, -1, {}}; }
    static ControlTarget sendAmountOf (NodeId node) { return {Kind::sendAmount, node, -1, {}}; }
    static ControlTarget parameterOf (NodeId node, int index) { return {Kind::parameter, node, index, {}}; }

    bool operator== (const ControlTarget& other) const noexcept
    {
        if (kind != other.kind)
            return false;
        if (kind == Kind::connectionGain)
            return connection == other.connection;
        return nodeId == other.nodeId && (kind != Kind::parameter || parameterIndex == other.parameterIndex);
    }
};
} // namespace tevalon
