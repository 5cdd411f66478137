// Node message update: the message that an edge region {s, t} sends into its
// pixel t, over the candidate labels of s and t only.
//
//   h[k]   = cost_s[k] + inA[k] + inB[k] + inC[k]                 (active k of s)
//   out[l] = min over active k of
//              h[k] + min(|l - k|, 10) + clusterMsgA[i(k, l)] + clusterMsgB[i(k, l)]
//                                                                  (active l of t)
//   out    = 0.5 * (out - mean of out over the active l of t)
//
// s is the sender, t the receiver. inA, inB and inC are the node messages into
// s from its three neighbours other than t; clusterMsgA and clusterMsgB are the
// edge messages (16 x 16) that the two clusters containing {s, t} send into
// that edge, read at i = pairTableIndex<D>(l, k) (core/message_direction.h):
//   kDownRight: t below or right of s, s is the anchor, i = 16k + l
//   kUpLeft:    t above or left of s,  t is the anchor, i = 16l + k
//
// Every sum is formed in double precision, left to right as written above, and
// rounded to single precision once when h[k] and each candidate are stored.
// The minimum is exact (every active k for every active l); ties go to the
// lower k. Entries of out at inactive labels of t are left as they are, and
// nothing at an inactive label of s is read. A sender without any candidate
// label leaves out unchanged. No allocation.
#pragma once

#include <cstdint>

#include "core/message_direction.h"
#include "core/message_inputs.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

// masks: the 16 candidate bytes of s and of t.
template <MessageDirection D>
void sendNodeMessage(const NodeMessageInputs& in, const NodeCandidates<const uint8_t*>& masks);

}  // namespace kestrel::detail
