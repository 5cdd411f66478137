// Exact node messages of the canonical solver: the message from an edge
// {s, t} into its pixel t over all 16 labels, written literally.
//
// Inputs, for sender s and receiver t:
//   senderCost        16 data costs of s
//   inA, inB, inC     16 each: node messages into s from its neighbours other than t
//   clusterMsgA, B    256 each: the messages of the two clusters containing {s, t}
//                     into that edge, read at pairTableIndex<D>(l, k)
//   out               16: the message into t, entry l; overwritten
// The three node messages are interchangeable, as are the two cluster messages.
#pragma once

#include "core/message_direction.h"

namespace kestrel::detail {

template <MessageDirection D>
void canonicalNodeMessage(const float* senderCost, const float* inA, const float* inB,
                          const float* inC, const float* clusterMsgA, const float* clusterMsgB,
                          float* out);

// t below or right of s (s anchors {s, t}): fromAbove, fromLeft.
inline void canonicalNodeMessageDownRight(const float* senderCost, const float* inA,
                                          const float* inB, const float* inC,
                                          const float* clusterMsgA, const float* clusterMsgB,
                                          float* out) {
  canonicalNodeMessage<MessageDirection::kDownRight>(senderCost, inA, inB, inC, clusterMsgA,
                                                     clusterMsgB, out);
}

// t above or left of s (t anchors {s, t}): fromBelow, fromRight.
inline void canonicalNodeMessageUpLeft(const float* senderCost, const float* inA, const float* inB,
                                       const float* inC, const float* clusterMsgA,
                                       const float* clusterMsgB, float* out) {
  canonicalNodeMessage<MessageDirection::kUpLeft>(senderCost, inA, inB, inC, clusterMsgA,
                                                  clusterMsgB, out);
}

}  // namespace kestrel::detail
