// Reference node messages of the canonical solver: the message from an edge
// {s, t} into its pixel t over all 16 labels, every candidate summed as the
// formula reads.
//
// Inputs (core/message_inputs.h), for sender s and receiver t:
//   senderCost        16 data costs of s
//   inA, inB, inC     16 each: node messages into s from its neighbours other than t
//   clusterMsgA, B    256 each: the messages of the two clusters containing {s, t}
//                     into that edge, read at pairTableIndex<D>(l, k)
//   out               16: the message into t, entry l; overwritten
// The three node messages are interchangeable, as are the two cluster messages.
#pragma once

#include "core/message_direction.h"
#include "core/message_inputs.h"

namespace kestrel::detail {

// kDownRight: t below or right of s (s anchors {s, t}): fromAbove, fromLeft.
// kUpLeft: t above or left of s (t anchors {s, t}): fromBelow, fromRight.
template <MessageDirection D>
void canonicalNodeMessage(const NodeMessageInputs& in);

}  // namespace kestrel::detail
