// Edge messages of the canonical solver with exactly the bits of
// canonicalEdgeMessage (same inputs and layout, see canonical_edge_message.h),
// in about 8,000 instead of 786,000 operations per message.
//
// Every candidate sum is a sum of three parts,
//   U(x, x') = min(|x - x'|, 10) + costFarA[x'] + intoFarA1[x'] + intoFarA2[x'] + sideMsgA(x, x')
//   P(x', y') = min(|x' - y'|, 10) + oppositeMsg[16x' + y']
//               + costFarB[y'] + intoFarB1[y'] + intoFarB2[y']
//   Z(y, y') = min(|y - y'|, 10) + sideMsgB(y, y')
// so its minimum over the pair can be taken in two stages:
//   T(x, y') = min_x' U(x, x') + P(x', y'),   M(x, y) = min_y' T(x, y') + Z(y, y').
// This regrouping is exact when every double-precision sum of the inputs is
// exact: all inputs are whole multiples of 2^q (q = the lowest set bit over
// the nonzero inputs and the smoothness terms), and the sum of the twelve
// largest magnitudes stays below 2^(q + 52), so every partial sum, in any
// order, is a multiple of 2^q below 2^(q + 53) and representable. Then
// each literal candidate is the exact sum rounded once, rounding is monotone,
// and the minimum of the rounded candidates is M rounded once. The kernel
// checks this per message and computes the message literally where it fails.
#pragma once

#include "core/message_direction.h"
#include "core/message_inputs.h"

namespace kestrel::detail {

enum class EdgeMessagePath {
  kTwoStage,  // the exact two-stage minimum
  kReference, // the inputs allowed a rounded sum: the reference kernel ran
};

template <MessageDirection D>
EdgeMessagePath acceleratedCanonicalEdgeMessage(const EdgeMessageInputs& in);

}  // namespace kestrel::detail
