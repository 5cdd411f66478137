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
// Edge messages, in at most 2 N^3 instead of 12 N^4 operations per message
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
//
// Pruning (accelerated_kernel_body.h) skips the rows x' (stage 1) and y'
// (stage 2) that cannot lower any of the row's minima; the minima are those
// of the exhaustive two-stage search, bit for bit.
//
// The test needs, of each of the nine summed inputs, its largest magnitude,
// and over all of them the smallest nonzero magnitude and whether all are
// finite. For the three N x N edge messages these are kept beside each
// message, measured when the message is written (EdgeMessageMagnitudes), so
// that an update reads 6 N input floats for its test instead of 3 N^2 + 6 N.
#pragma once

#include <cstddef>
#include <memory>

#include "core/message_direction.h"
#include "core/message_inputs.h"
#include "core/edge_smoothness.h"

namespace kestrel::detail {

// The working tables of the two-stage edge kernel for N labels, made once per
// run and thread (never per message): two tables of R x R doubles (P and Z
// above), 7 + kTwoStageRows rows of R doubles and a table of N x N floats,
// R = N rounded up to a multiple of 4; at most 8 (2.5 R^2 + 23 R) bytes
// rounded up to a cache line: 7.9 KiB at N = 16, 25.8 KiB at N = 32,
// 91.5 KiB at N = 64, 1.29 MiB at N = 256 (bytesFor). Not shared between
// threads.
constexpr int kTwoStageRows = 16;  // rows x of T(x, y') held at once

class TwoStageScratch {
 public:
  explicit TwoStageScratch(int labels);

  int labels() const { return labels_; }
  int stride() const { return stride_; }  // R

  // The tables, entries of labels >= N unused: P(x', y') at R x' + y',
  // Z(y, y') at R y' + y.
  double* pair() const { return table(0); }
  double* sideBT() const { return table(1); }
  // The rows: costFarA + intoFarA1 + intoFarA2 at x', the same of b' at y',
  // correctionB at y, the column minima of P (at y') and of Z (at y; +inf
  // from N on), U(x, x') of two rows x (+inf from N on), and T(x, y') of
  // the kTwoStageRows rows x in progress (+inf from N on).
  double* farA() const { return row(0); }
  double* farB() const { return row(1); }
  double* correctionB() const { return row(2); }
  double* pairColumnMinima() const { return row(3); }
  double* sideBColumnMinima() const { return row(4); }
  double* sideARows() const { return row(5); }
  double* firstStageRows() const { return row(7); }
  // The side message that is read across its rows, transposed.
  float* transposedMessage() const { return reinterpret_cast<float*>(row(7 + kTwoStageRows)); }

  // Bytes held for N labels.
  static std::size_t bytesFor(int labels);

 private:
  struct Release {
    void operator()(double* p) const;
  };
  double* table(int i) const {
    return memory_.get() + static_cast<std::size_t>(stride_) * stride_ * i;
  }
  double* row(int i) const { return table(2) + static_cast<std::size_t>(stride_) * i; }

  int labels_;
  int stride_;
  std::unique_ptr<double[], Release> memory_;  // cache-line aligned, zero-filled
};

// The magnitudes of one message that the exactness test reads, two floats
// kept beside the message:
//   [0] the largest magnitude of its entries; +inf if any entry is not finite
//   [1] the smallest nonzero magnitude; 0 if every entry is zero
// A message of zeros, as every message is before its first update, has the
// magnitudes {0, 0}, so a zero-filled array holds those of zero-filled
// messages.
constexpr int kMagnitudeFloats = 2;

// The magnitudes of message[0 .. entries), to magnitudes[0 .. 1].
void measureMessage(const float* message, int entries, float* magnitudes);

// Where the magnitudes of an edge update's three N x N inputs are kept, and
// where those of its output go (each kMagnitudeFloats floats).
struct EdgeMessageMagnitudes {
  const float* oppositeMsg;
  const float* sideMsgA;
  const float* sideMsgB;
  float* out;
};

template <MessageDirection D>
void acceleratedCanonicalNodeMessage(const NodeMessageInputs& in,
                                     const SmoothnessTable& smoothness);

enum class EdgeMessagePath {
  kTwoStage,   // the exact two-stage minimum
  kReference,  // the inputs allowed a rounded sum: the reference kernel ran
};

// How the two-stage minimum visits the rows of its two stages: every row
// (exhaustive, two rows x at a time), or only those that can lower a
// minimum (pruned, one row x at a time, after planning which). The minima,
// and so the bits, are the same. kFastest, the kernel's own choice, prunes
// from kPrunedFromLabels labels on: below, the planning costs about what it
// saves (at N = 32 both take the same time, at N = 16 pruning is slower;
// at N = 64 it takes 0.7 of the exhaustive time). The other two are for
// tests, which compare them where the reference kernel (N^4 candidates per
// message) is too slow.
enum class TwoStageSearch { kFastest, kPruned, kExhaustive };
constexpr int kPrunedFromLabels = 40;

// scratch: made for smoothness.labels() labels. The magnitudes of the three
// N x N inputs are read from `magnitudes`, those of the output written there.
template <MessageDirection D>
EdgeMessagePath acceleratedCanonicalEdgeMessage(const EdgeMessageInputs& in,
                                                const EdgeMessageMagnitudes& magnitudes,
                                                const ClusterSmoothness& smoothness,
                                                TwoStageScratch& scratch,
                                                TwoStageSearch search = TwoStageSearch::kFastest);

// The same, measuring the three N x N inputs itself (for callers that keep no
// magnitudes).
template <MessageDirection D>
EdgeMessagePath acceleratedCanonicalEdgeMessage(const EdgeMessageInputs& in,
                                                const ClusterSmoothness& smoothness,
                                                TwoStageScratch& scratch,
                                                TwoStageSearch search = TwoStageSearch::kFastest);

}  // namespace kestrel::detail
