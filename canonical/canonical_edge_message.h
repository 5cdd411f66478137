// Reference edge messages of the canonical solver: the message from a 2x2
// cluster into one of its edges {a, b}, over all N x N label pairs, every
// candidate summed as the formula reads (N^4 twelve-term candidate sums per
// message: 65,536 at N = 16).
//
// a anchors the receiving edge, b is its other pixel, a' the cluster pixel
// next to a and b' the one next to b; labels x of a, y of b, x' of a', y' of b'.
// Inputs (core/message_inputs.h), for N labels:
//   intoFarA1, intoFarA2   N each: node messages into a' from outside the cluster
//   intoFarB1, intoFarB2   N each: node messages into b' from outside the cluster
//   correctionA            N: node message into a through {a, a'}
//   correctionB            N: node message into b through {b, b'}
//   oppositeMsg            N x N: message into {a', b'} from beyond it, entry N x' + y'
//   sideMsgA, sideMsgB     N x N each: messages into {a, a'} and {b, b'} from beyond
//                          them, read at pairTableIndex<D>(x, x', N) and (y, y', N)
//   costFarA, costFarB     N each: data costs of a' and b'
//   out                    N x N: the message into {a, b}, entry N x + y; overwritten
// The label count N is that of the smoothness tables; So, Sa and Sb are the
// terms of the opposite edge {a', b'} and the side edges {a, a'} and {b, b'}
// (ClusterSmoothness, core/edge_smoothness.h; one table for all three
// without edge weights).
#pragma once

#include "core/message_direction.h"
#include "core/message_inputs.h"
#include "core/edge_smoothness.h"

namespace kestrel::detail {

// kDownRight: the cluster's bottom or right edge (a' and b' anchor the side
// edges): edgeFromAbove, edgeFromLeft.
// kUpLeft: the cluster's top or left edge (a and b anchor the side edges):
// edgeFromBelow, edgeFromRight.
template <MessageDirection D>
void canonicalEdgeMessage(const EdgeMessageInputs& in, const ClusterSmoothness& smoothness);

}  // namespace kestrel::detail
