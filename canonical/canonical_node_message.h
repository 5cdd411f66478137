// Reference node messages of the canonical solver: the message from an edge
// {s, t} into its pixel t over all N labels, every candidate summed as the
// formula reads.
//
// Inputs (core/message_inputs.h), for sender s and receiver t:
//   senderCost        N data costs of s
//   inA, inB, inC     N each: node messages into s from its neighbours other than t
//   clusterMsgA, B    N x N each: the messages of the two clusters containing
//                     {s, t} into that edge, read at pairTableIndex<D>(l, k, N)
//   out               N: the message into t, entry l; overwritten
// The three node messages are interchangeable, as are the two cluster
// messages. The label count N and the smoothness term S are those of the
// table of the edge {s, t} (core/edge_smoothness.h).
#pragma once

#include "core/message_direction.h"
#include "core/message_inputs.h"
#include "core/smoothness.h"

namespace kestrel::detail {

// kDownRight: t below or right of s (s anchors {s, t}): fromAbove, fromLeft.
// kUpLeft: t above or left of s (t anchors {s, t}): fromBelow, fromRight.
template <MessageDirection D>
void canonicalNodeMessage(const NodeMessageInputs& in, const SmoothnessTable& smoothness);

}  // namespace kestrel::detail
