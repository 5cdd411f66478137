// Reference edge messages of the canonical solver: the message from a 2x2
// cluster into one of its edges {a, b}, over all 16 x 16 label pairs, every
// candidate summed as the formula reads (65,536 twelve-term candidate sums
// per message).
//
// a anchors the receiving edge, b is its other pixel, a' the cluster pixel
// next to a and b' the one next to b; labels x of a, y of b, x' of a', y' of b'.
// Inputs (core/message_inputs.h):
//   intoFarA1, intoFarA2   16 each: node messages into a' from outside the cluster
//   intoFarB1, intoFarB2   16 each: node messages into b' from outside the cluster
//   correctionA            16: node message into a through {a, a'}
//   correctionB            16: node message into b through {b, b'}
//   oppositeMsg            256: message into {a', b'} from beyond it, entry 16 x' + y'
//   sideMsgA, sideMsgB     256 each: messages into {a, a'} and {b, b'} from beyond
//                          them, read at pairTableIndex<D>(x, x') and (y, y')
//   costFarA, costFarB     16 each: data costs of a' and b'
//   out                    256: the message into {a, b}, entry 16 x + y; overwritten
#pragma once

#include "core/message_direction.h"
#include "core/message_inputs.h"

namespace kestrel::detail {

// kDownRight: the cluster's bottom or right edge (a' and b' anchor the side
// edges): edgeFromAbove, edgeFromLeft.
// kUpLeft: the cluster's top or left edge (a and b anchor the side edges):
// edgeFromBelow, edgeFromRight.
template <MessageDirection D>
void canonicalEdgeMessage(const EdgeMessageInputs& in);

}  // namespace kestrel::detail
