// Message kernels of the canonical solver's accelerated path, with exactly
// the bits of the reference kernels (canonicalNodeMessage,
// canonicalEdgeMessage: same inputs, layout and smoothness table) for every
// label count N, truncation T and weight W. Each is one body written over a
// lanes policy (canonical/accelerated_kernel_body.h), run with the scalar or
// the AVX2 policy as core/kernel_dispatch.h selects.
//
// Node messages. The reference candidate is
// ((((((c + a) + b) + cc) + s) + mA) + mB), rounded once. The first three
// additions do not depend on the receiving label, so they are formed once per
// message in double precision (the same double the reference sum holds at
// that point); the remaining three follow in the same order, four labels at a
// time. Rounding to single precision is monotone, so rounding the double
// minimum gives the minimum of the rounded candidates; no candidate is -0
// (each has added S >= +0 to its first terms), so equal minima have equal bits
// whichever candidate the vector minimum keeps.
//
// Edge messages, in about 2 N^3 instead of 12 N^4 operations per message
// (8,000 instead of 786,000 at N = 16). Every candidate sum is a sum of three
// parts (Sa, So, Sb the smoothness terms of the side edge {a, a'}, the
// opposite edge {a', b'} and the side edge {b, b'}, core/edge_smoothness.h;
// one table for all three without edge weights),
//   U(x, x') = Sa(x, x') + costFarA[x'] + intoFarA1[x'] + intoFarA2[x'] + sideMsgA(x, x')
//   P(x', y') = So(x', y') + oppositeMsg[N x' + y'] + costFarB[y'] + intoFarB1[y'] + intoFarB2[y']
//   Z(y, y') = Sb(y, y') + sideMsgB(y, y')
// so its minimum over the pair can be taken in two stages:
//   T(x, y') = min_x' U(x, x') + P(x', y'),   M(x, y) = min_y' T(x, y') + Z(y, y').
// This regrouping is exact when every double-precision sum of the inputs is
// exact: all inputs and smoothness terms are whole multiples of 2^q (q = the
// lowest set bit over the nonzero inputs and the nonzero terms of the three
// tables), and the sum of the nine largest input magnitudes and of the
// largest term of each of the three tables stays below 2^(q + 52), so every
// partial sum, in any order, is a multiple of 2^q below 2^(q + 53) and
// representable. Then each reference candidate is the exact sum rounded
// once, rounding is monotone, and the minimum of the rounded candidates is
// M rounded once. The kernel checks this per message and runs the reference
// kernel where it fails (a weight such as 0.1 brings low bits, a large one a
// large bound).
#pragma once

#include <cstddef>
#include <memory>

#include "core/message_direction.h"
#include "core/message_inputs.h"
#include "core/edge_smoothness.h"

namespace kestrel::detail {

// The working tables of the two-stage edge kernel for N labels, made once per
// run and thread (never per message): three tables of R x R doubles (U, P and
// Z above) and 3 + kTwoStageRows rows of R doubles, R = N rounded up to a
// multiple of 4; 8 (3 R^2 + 19 R) bytes rounded up to a cache line: 8.4 KiB
// at N = 16, 28.8 KiB at N = 32, 105.5 KiB at N = 64, 1.54 MiB at N = 256
// (bytesFor). Not shared between threads.
constexpr int kTwoStageRows = 16;  // rows x of T(x, y') held at once (even)

class TwoStageScratch {
 public:
  explicit TwoStageScratch(int labels);

  int labels() const { return labels_; }
  int stride() const { return stride_; }  // R

  // The tables, entries of labels >= N unused: U at pairTableIndex<D>(x, x', R)
  // (the layout of sideMsgA), P(x', y') at R x' + y', Z(y, y') at R y' + y.
  double* sideA() const { return block(0); }
  double* pair() const { return block(1); }
  double* sideBT() const { return block(2); }
  // The rows: costFarA + intoFarA1 + intoFarA2 at x', the same of b' at y',
  // correctionB at y, and T(x, y') of the kTwoStageRows rows x in progress.
  double* farA() const { return block(3); }
  double* farB() const { return block(3) + stride_; }
  double* correctionB() const { return block(3) + 2 * stride_; }
  double* rowMinima() const { return block(3) + 3 * stride_; }

  // Bytes held for N labels.
  static std::size_t bytesFor(int labels);

 private:
  struct Release {
    void operator()(double* p) const;
  };
  double* block(int i) const {
    return memory_.get() + static_cast<std::size_t>(stride_) * stride_ * i;
  }

  int labels_;
  int stride_;
  std::unique_ptr<double[], Release> memory_;  // cache-line aligned, zero-filled
};

template <MessageDirection D>
void acceleratedCanonicalNodeMessage(const NodeMessageInputs& in,
                                     const SmoothnessTable& smoothness);

enum class EdgeMessagePath {
  kTwoStage,   // the exact two-stage minimum
  kReference,  // the inputs allowed a rounded sum: the reference kernel ran
};

// scratch: made for smoothness.labels() labels.
template <MessageDirection D>
EdgeMessagePath acceleratedCanonicalEdgeMessage(const EdgeMessageInputs& in,
                                                const ClusterSmoothness& smoothness,
                                                TwoStageScratch& scratch);

}  // namespace kestrel::detail
