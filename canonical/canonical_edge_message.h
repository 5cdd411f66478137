// Exact edge messages of the canonical solver: the message from a 2x2 cluster
// into one of its edges {a, b}, over all 16 x 16 label pairs, written
// literally (65,536 twelve-term candidate sums per message).
//
// a anchors the receiving edge, b is its other pixel, a' the cluster pixel
// next to a and b' the one next to b; labels x of a, y of b, x' of a', y' of b'.
// Inputs:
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

namespace kestrel::detail {

template <MessageDirection D>
void canonicalEdgeMessage(const float* intoFarA1, const float* intoFarA2, const float* intoFarB1,
                          const float* intoFarB2, const float* correctionA,
                          const float* correctionB, const float* oppositeMsg, const float* sideMsgA,
                          const float* sideMsgB, const float* costFarA, const float* costFarB,
                          float* out);

// The cluster's bottom or right edge (a' and b' anchor the side edges):
// edgeFromAbove, edgeFromLeft.
inline void canonicalEdgeMessageDownRight(const float* intoFarA1, const float* intoFarA2,
                                          const float* intoFarB1, const float* intoFarB2,
                                          const float* correctionA, const float* correctionB,
                                          const float* oppositeMsg, const float* sideMsgA,
                                          const float* sideMsgB, const float* costFarA,
                                          const float* costFarB, float* out) {
  canonicalEdgeMessage<MessageDirection::kDownRight>(intoFarA1, intoFarA2, intoFarB1, intoFarB2,
                                                     correctionA, correctionB, oppositeMsg,
                                                     sideMsgA, sideMsgB, costFarA, costFarB, out);
}

// The cluster's top or left edge (a and b anchor the side edges):
// edgeFromBelow, edgeFromRight.
inline void canonicalEdgeMessageUpLeft(const float* intoFarA1, const float* intoFarA2,
                                       const float* intoFarB1, const float* intoFarB2,
                                       const float* correctionA, const float* correctionB,
                                       const float* oppositeMsg, const float* sideMsgA,
                                       const float* sideMsgB, const float* costFarA,
                                       const float* costFarB, float* out) {
  canonicalEdgeMessage<MessageDirection::kUpLeft>(intoFarA1, intoFarA2, intoFarB1, intoFarB2,
                                                  correctionA, correctionB, oppositeMsg, sideMsgA,
                                                  sideMsgB, costFarA, costFarB, out);
}

}  // namespace kestrel::detail
