// Node message update: the message that an edge region {s, t} sends into its
// pixel t, over the candidate labels of s and t only, for N labels.
//
//   h[k]   = cost_s[k] + inA[k] + inB[k] + inC[k]                 (active k of s)
//   out[l] = min over active k of
//              h[k] + S(l, k) + clusterMsgA[i(k, l)] + clusterMsgB[i(k, l)]
//                                                                  (active l of t)
//   out    = 0.5 * (out - mean of out over the active l of t)
//
// s is the sender, t the receiver. S is the smoothness term of the edge
// {s, t} (core/edge_smoothness.h, float(w) * float(min(|l - k|, T)), w the
// edge's weight). inA, inB and inC are
// the node messages (N entries) into s from its three neighbours other than
// t; clusterMsgA and clusterMsgB are the edge messages (N x N) that the two
// clusters containing {s, t} send into that edge, read at
// i = pairTableIndex<D>(l, k, N) (core/message_direction.h):
//   kDownRight: t below or right of s, s is the anchor, i = N k + l
//   kUpLeft:    t above or left of s,  t is the anchor, i = N l + k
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
#include "core/smoothness.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

// masks: the N candidate bytes of s and of t, N = smoothness.labels();
// smoothness: the term of the edge {s, t}.
template <MessageDirection D>
void sendNodeMessage(const NodeMessageInputs& in, const NodeCandidates<const uint8_t*>& masks,
                     const SmoothnessTable& smoothness);

}  // namespace kestrel::detail
