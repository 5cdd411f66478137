// Message kernels of the canonical solver's accelerated path, with exactly
// the bits of the reference kernels (canonicalNodeMessage,
// canonicalEdgeMessage: same inputs and layout). Each is one body written
// over a lanes policy (canonical/accelerated_kernel_body.h), run with the
// scalar or the AVX2 policy as core/kernel_dispatch.h selects.
//
// Node messages. The reference candidate is
// ((((((c + a) + b) + cc) + s) + mA) + mB), rounded once. The first three
// additions do not depend on the receiving label, so they are formed once per
// message in double precision (the same double the reference sum holds at
// that point); the remaining three follow in the same order, four labels at a
// time. Rounding to single precision is monotone, so rounding the double
// minimum gives the minimum of the rounded candidates.
//
// Edge messages, in about 8,000 instead of 786,000 operations per message.
// Every candidate sum is a sum of three parts (S the smoothness term,
// core/smoothness.h),
//   U(x, x') = S(x, x') + costFarA[x'] + intoFarA1[x'] + intoFarA2[x'] + sideMsgA(x, x')
//   P(x', y') = S(x', y') + oppositeMsg[16x' + y'] + costFarB[y'] + intoFarB1[y'] + intoFarB2[y']
//   Z(y, y') = S(y, y') + sideMsgB(y, y')
// so its minimum over the pair can be taken in two stages:
//   T(x, y') = min_x' U(x, x') + P(x', y'),   M(x, y) = min_y' T(x, y') + Z(y, y').
// This regrouping is exact when every double-precision sum of the inputs is
// exact: all inputs are whole multiples of 2^q (q = the lowest set bit over
// the nonzero inputs and the smoothness terms), and the sum of the twelve
// largest magnitudes stays below 2^(q + 52), so every partial sum, in any
// order, is a multiple of 2^q below 2^(q + 53) and representable. Then each
// reference candidate is the exact sum rounded once, rounding is monotone,
// and the minimum of the rounded candidates is M rounded once. The kernel
// checks this per message and runs the reference kernel where it fails.
#pragma once

#include "core/message_direction.h"
#include "core/message_inputs.h"

namespace kestrel::detail {

template <MessageDirection D>
void acceleratedCanonicalNodeMessage(const NodeMessageInputs& in);

enum class EdgeMessagePath {
  kTwoStage,   // the exact two-stage minimum
  kReference,  // the inputs allowed a rounded sum: the reference kernel ran
};

template <MessageDirection D>
EdgeMessagePath acceleratedCanonicalEdgeMessage(const EdgeMessageInputs& in);

}  // namespace kestrel::detail
