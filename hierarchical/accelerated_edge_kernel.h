// Internal to the accelerated kernels: the one body of the edge-message
// kernel and of the pair search, written over a "moves" policy that supplies
// the single move of the pair search and the vector building blocks.
// accelerated_message_kernels.cpp instantiates it with the scalar moves,
// accelerated_message_kernels_avx2.cpp (compiled for AVX2, without FMA) with
// the vector moves; everything here has internal linkage so that the two
// instantiations never merge.
//
// Layouts (accelerated_message_kernels.h): S = the level's stride; compact
// edge messages hold entry (i, j) at S i + j; P, Z and U are packed by
// position; node messages and costs are compact too, read at positions.
//
// A move evaluates, for i < n,
//   kSumThenConstant: c[i] = (a[i] + b[i]) + s     (move along a': U[i] + P[S i + f] + Z[f])
//   kConstantThenSum: c[i] = (a[i] + s) + b[i]     (move along b': P[S d + i] + U[d] + Z[i])
// in double precision, rounds each c[i] to single precision and returns the
// first i with the least c[i] among those strictly below the largest finite
// float, or -1 when there is none (a and b readable up to a group of four
// past n). The policy also supplies
//   packFarPixelTerms   fills FarPixelTerms as packFarPixelTermsScalar does;
//   buildPairTable      P, with the sums of buildPackedPairTable;
//   leastAndOthers      the results of scalarLeastAndOthers;
//   blockLeast          the results of scalarBlockLeast;
//   farAMinima          the results of scalarFarAMinima;
//   firstLeastInBlocks  the bounded scan along b';
// and the lane primitives of the edge kernel (see edgeMessageBody).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/message_direction.h"
#include "core/message_inputs.h"
#include "core/message_ops.h"
#include "core/smoothness.h"
#include "hierarchical/accelerated_message_kernels.h"
#include "hierarchical/edge_message.h"

namespace kestrel::detail {

// The AVX2 instantiations (accelerated_message_kernels_avx2.cpp), compiled
// only where STEREO_AVX2_KERNELS is defined and called only when
// selectedKernelPolicy() is KernelPolicy::kAvx2 (core/kernel_dispatch.h).
template <MessageDirection D>
void sendEdgeMessageAvx2(const EdgeMessageInputs& in, const EdgeLists& lists,
                         const ClusterSmoothness& smoothness, EdgeKernelScratch& scratch);
float compactPairSearchAvx2(const CompactPairSearchInput& input, int& d, int& f);

namespace {

enum class MoveSum { kSumThenConstant, kConstantThenSum };

constexpr float kLargestFloat = std::numeric_limits<float>::max();
constexpr float kPadding = std::numeric_limits<float>::infinity();

// The candidates of a move are evaluated in groups of four: n rounded up.
constexpr int paddedCount(int n) { return (n + 3) & ~3; }
// Packed vectors are laid out in groups of eight: n rounded up.
constexpr int groupedCount(int n) { return (n + 7) & ~7; }

// The first least of n packed values (strict <, so NaN is never taken), and
// the least of the others (+inf when there are none). With no value below
// +inf, first is -1 and both minima are +inf.
inline void scalarLeastAndOthers(const float* values, int n, float& least, int& first,
                                 float& others) {
  least = kPadding;
  others = kPadding;
  first = -1;
  for (int i = 0; i < n; ++i) {
    if (values[i] < least) {
      others = least;
      least = values[i];
      first = i;
    } else if (values[i] < others) {
      others = values[i];
    }
  }
}

// For s(i) = U[i] + P[S i + f] (double) over i < nA: the first minimiser
// (-1 when no s(i) is below +inf), s there (+inf when none), and the least
// s(i) over the i before it (+inf when none). s(i) < least takes the first
// minimiser; at that moment the previous least is the least s before it.
// With uBlocks and pBlocks, the least U and P[S i + f] of each block of
// kScanBlock i (scalarBlockLeast), it passes over the blocks whose bound is above the
// least so far, which cannot change the result (edgeMessageBody).
inline void scalarFarAMinima(const float* U, const float* P, int stride, int nA, int f,
                             int& first, double& least, double& before,
                             const float* uBlocks = nullptr, const float* pBlocks = nullptr) {
  least = kPadding;
  before = kPadding;
  first = -1;
  for (int k = 0; kScanBlock * k < nA; ++k) {
    if (uBlocks != nullptr && static_cast<double>(uBlocks[k]) + pBlocks[k] > least) continue;
    for (int i = kScanBlock * k; i < std::min(nA, kScanBlock * (k + 1)); ++i) {
      const double s = static_cast<double>(U[i]) + P[stride * i + f];
      if (s < least) {
        before = least;
        least = s;
        first = i;
      }
    }
  }
}

// The bounded scan along b' (accelerated_message_kernels.h) serves rows of
// more than this many candidates of b'.
constexpr int kBlockedScanFrom = 4 * kScanBlock;

// The least of each block of eight of n values values[step i] (strict <:
// NaNs left out; +inf for a block without any other).
inline void scalarBlockLeast(const float* values, int n, float* blocks, int step = 1) {
  for (int g = 0; kScanBlock * g < n; ++g) {
    float least = kPadding;
    for (int i = kScanBlock * g; i < std::min(n, kScanBlock * (g + 1)); ++i) {
      const float v = values[step * i];
      least = v < least ? v : least;
    }
    blocks[g] = least;
  }
}

// The minima of s for one f pass over blocks (edgeMessageBody) where a' has
// more than this many candidates.
constexpr int kBoundedFarAFrom = kScanBlock;

// The moves along b' of the tail use their summaries for exact sums
// (ExactFarBMove) from this many candidates of b' on.
constexpr int kExactFarBFrom = 2 * kScanBlock;

// Row i of the PairRowMinima of the pair table P (see accelerated_message_kernels.h),
// with its block minima where the rows are long enough for the bounded scan.
template <class Moves>
__attribute__((noinline)) void fillPairRowMinima(const float* P, int stride, int nB, int i,
                                                 PairRowMinima& rows) {
  Moves::leastAndOthers(P + stride * i, nB, rows.least[i], rows.first[i], rows.others[i]);
  if (nB > kBlockedScanFrom) Moves::blockLeast(P + stride * i, nB, rows.blockLeast[i]);
  rows.filled.insert(i);
}

// Entry f of the FarAMoveTable of one row (see accelerated_message_kernels.h).
template <class Moves>
__attribute__((noinline)) void fillFarAMove(const CompactPairSearchInput& in, int f,
                                            FarAMoveTable& table) {
  Moves::farAMinima(in.farAVector, in.pairTable, in.stride, in.farACount, f, table.first[f],
                    table.least[f], table.before[f]);
  table.filled.insert(f);
}

// Move along a': U[i] + P[S i + f] + Z[f] over i. The scan, which the
// shortcut leaves to very few moves, first copies column f of the pair table
// (padded with 0, as the rows are) so that both moves read contiguous terms;
// it is kept out of line so that the hot path of the search stays small
// enough to be inlined.
template <class Moves>
__attribute__((noinline)) int scanAlongFarA(const CompactPairSearchInput& in, int f) {
  alignas(32) float column[kMaxLabelCount];
  for (int i = 0; i < in.farACount; ++i) column[i] = in.pairTable[in.stride * i + f];
  for (int i = in.farACount; i < paddedCount(in.farACount); ++i) column[i] = 0.0f;
  return Moves::template firstLeast<MoveSum::kSumThenConstant>(in.farAVector, column,
                                                               in.farBVector[f], in.farACount);
}

// The shortcut of a move whose candidates are float(s + c) for a constant
// c: with `least` the least s, at its first minimiser, and `before` the
// least s before that one, the minimiser is the move's first least where
// float(least + c) is below the largest finite float and float(before + c)
// is strictly greater (accelerated_message_kernels.h).
inline bool provesFirstLeast(double least, double before, double c) {
  const float winner = static_cast<float>(least + c);
  return winner < kLargestFloat && static_cast<float>(before + c) > winner;
}

template <class Moves>
inline int moveAlongFarA(const CompactPairSearchInput& in, int f) {
  if (in.farAMoves != nullptr) {
    FarAMoveTable& t = *in.farAMoves;
    if (!t.filled.contains(f)) {
      fillFarAMove<Moves>(in, f, t);
    }
    if (provesFirstLeast(t.least[f], t.before[f], in.farBVector[f])) return t.first[f];
  }
  return scanAlongFarA<Moves>(in, f);
}

// The scan of the move along b' from d: bounded by blocks where the input
// has the minima of Z's blocks (the row's are filled with the row's
// PairRowMinima, which the caller has made).
template <class Moves>
inline int scanAlongFarB(const CompactPairSearchInput& in, int d) {
  const float* row = in.pairTable + in.stride * d;
  const double u = in.farAVector[d];
  if (in.farBBlockLeast != nullptr) {
    return Moves::firstLeastInBlocks(row, in.farBVector, u, in.farBCount,
                                     in.pairRows->blockLeast[d], in.farBBlockLeast);
  }
  return Moves::template firstLeast<MoveSum::kConstantThenSum>(row, in.farBVector, u,
                                                               in.farBCount);
}

// Move along b': P[S d + j] + U[d] + Z[j] over j.
template <class Moves>
inline int moveAlongFarB(const CompactPairSearchInput& in, int d) {
  const float* row = in.pairTable + in.stride * d;
  const double u = in.farAVector[d];
  if (in.pairRows != nullptr && in.farBFirst >= 0) {
    PairRowMinima& rows = *in.pairRows;
    if (!rows.filled.contains(d)) {
      fillPairRowMinima<Moves>(in.pairTable, in.stride, in.farBCount, d, rows);
    }
    const int j0 = in.farBFirst;
    const float winner = static_cast<float>(static_cast<double>(row[j0]) + u + in.farBVector[j0]);
    const float pOthers = j0 == rows.first[d] ? rows.others[d] : rows.least[d];
    const float bound = static_cast<float>(static_cast<double>(pOthers) + u + in.farBOthers);
    if (winner < kLargestFloat && bound > winner) return j0;
    return scanAlongFarB<Moves>(in, d);
  }
  return Moves::template firstLeast<MoveSum::kConstantThenSum>(row, in.farBVector, u,
                                                               in.farBCount);
}

// The exponents of the nonzero values met: [low, high], empty while there
// are none, and wider than any span of exact sums once one is not finite.
class ExponentRange {
 public:
  // Folds in the values whose largest magnitude is `largest` and smallest
  // nonzero one `smallestNonzero` (+inf when none); finite: all are.
  void fold(float largest, float smallestNonzero, bool finite) {
    if (!finite) {
      low_ = -kWide;
      high_ = kWide;
      return;
    }
    if (largest == 0.0f) return;
    low_ = std::min(low_, exponentOf(smallestNonzero));
    high_ = std::max(high_, exponentOf(largest));
  }
  // Every double sum of three of the values is exact (accelerated_message_kernels.h).
  bool sumsAreExact() const { return high_ - low_ <= kExactExponentSpan; }

 private:
  static constexpr int kWide = 1000;
  // The exponent e of a finite float, whose integer multiples of 2^(e - 23)
  // hold its value: that of its bits, -126 for subnormals.
  static int exponentOf(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return std::max(static_cast<int>(bits >> 23 & 0xffu), 1) - 127;
  }
  int low_ = kWide, high_ = -kWide;
};

// The move along b' with constant u from its ExactFarBMove, for exact sums:
// true, with its label j, where the shortcut proves the first least.
inline bool exactMoveAlongFarB(const ExactFarBMove& move, float u, int& j) {
  if (!provesFirstLeast(move.least, move.before, u)) return false;
  j = move.first;
  return true;
}

// The ExactFarBMove from row d of P for column jy (whose Z is `column`),
// made on first use.
template <class Moves>
inline const ExactFarBMove& exactFarBMove(EdgeKernelScratch& scratch, const float* column, int nB,
                                          int d, int jy) {
  ExactFarBMove& move = scratch.exactMoves[scratch.stride() * jy + d];
  if (!scratch.exactFilled[jy].contains(d)) {
    // E[j] = Z[j] + P[S d + j]: the minima of s of the move along a', over a
    // row of P instead of a column.
    Moves::farAMinima(column, scratch.pairTable.get() + scratch.stride() * d, 1, nB, 0,
                      move.first, move.least, move.before);
    scratch.exactFilled[jy].insert(d);
  }
  return move;
}

// Inlined into the entry loop of the edge kernel (the compiler would
// otherwise keep it out of line): a call per entry costs more than its
// moves; the on-demand fills stay out of line.
//
// searchCycles runs the cycles firstCycle .. kPairSearchCycles from the state
// the earlier ones left (d, f, best, previousD, value), pairSearchBody the
// whole search.
template <class Moves>
__attribute__((always_inline)) inline float searchCycles(const CompactPairSearchInput& in, int& d,
                                                        int& f, float best, int previousD,
                                                        double value, int firstCycle) {
  const float* P = in.pairTable;
  const float* U = in.farAVector;
  const float* Z = in.farBVector;
  const int S = in.stride;
  for (int cycle = firstCycle; cycle <= kPairSearchCycles; ++cycle) {
    const int entering = f;
    const int i = moveAlongFarA<Moves>(in, f);
    if (i >= 0) d = i;
    if (d == previousD) break;
    const int j = moveAlongFarB<Moves>(in, d);
    if (j >= 0) f = j;
    previousD = d;
    const double m = static_cast<double>(P[S * d + f]) + U[d] + Z[f];
    value = m;
    if (!(best > m)) break;
    best = static_cast<float>(m);
    if (f == entering) break;
  }
  return static_cast<float>(value);
}

template <class Moves>
__attribute__((always_inline)) inline float pairSearchBody(const CompactPairSearchInput& in,
                                                          int& d, int& f) {
  const float* P = in.pairTable;
  const float best =
      static_cast<float>(static_cast<double>(P[in.stride * d + f]) + in.farAVector[d] +
                         in.farBVector[f]);
  // Within one search the move along a' depends on f alone and the move along
  // b' on d alone, so a cycle that starts from the f of an earlier cycle, or
  // whose move along a' returns the d of the previous move along b', repeats
  // the previous cycle: every further cycle ends at the same (d, f), and
  // stopping there gives the same pair and value. previousD, the d of the
  // previous move along b', starts at -1. The value of the current (d, f):
  // the first cycle always forms it, and a cycle that stops before forming
  // its own has left (d, f) unchanged.
  return searchCycles<Moves>(in, d, f, best, -1, 0.0, 1);
}

inline void packFarPixelTermsScalar(const LabelList& list, const float* cost, const float* into1,
                                    const float* into2, FarPixelTerms& terms) {
  terms.list = list;
  for (int i = 0; i < groupedCount(list.count); ++i) {
    const bool candidate = i < list.count;
    terms.labels[i] = candidate ? list.labels[i] : 0;
    terms.cost[i] = candidate ? cost[i] : 0.0;
    terms.into1[i] = candidate ? into1[i] : 0.0;
    terms.into2[i] = candidate ? into2[i] : 0.0;
  }
}

// P[S i + j] = oppositeMsg[S i + j] + So(x', y') for the i-th candidate x' of
// a' (row i of the compact opposite message, which a' anchors) and the j-th
// candidate y' of b', each row padded with zeros up to a group of eight
// columns, and the rows from the count of a' up to a group of four zero; So
// is the term of the opposite edge {a', b'}. The sum of two floats formed in
// double and rounded to single precision is the single-precision sum (double
// rounding is harmless for one addition, as 53 >= 2 * 24 + 2), so a float
// addition gives the bits of the reference kernel.
inline void buildPackedPairTable(const LabelList& farA, const FarPixelTerms& termsB,
                                 const float* oppositeMsg, int stride,
                                 const SmoothnessTable& smoothness, float* P) {
  const int nB = termsB.list.count;
  for (int i = 0; i < paddedCount(farA.count); ++i) {
    float* row = P + stride * i;
    const bool candidate = i < farA.count;
    const float* opposite = oppositeMsg + stride * i;
    for (int j = 0; j < groupedCount(nB); ++j) {
      row[j] = candidate && j < nB ? opposite[j] + smoothness(farA.labels[i], termsB.labels[j])
                                   : 0.0f;
    }
  }
}

// far[i] = S(w, z) + cost[z] + into1[z] + into2[z] + sideMsg[(w, z)] for the
// i-th candidate z of the far pixel (S the side edge's term), w the label at
// the near end (at position
// wAt of the near pixel's list), the side message read at
// pairTableIndex<D>(wAt, i, S); padded with +inf up to a group of eight.
template <MessageDirection D>
inline void buildPackedFarVector(int w, int wAt, const FarPixelTerms& terms, const float* sideMsg,
                                 int stride, const SmoothnessTable& smoothness, float* far) {
  const int n = terms.list.count;
  for (int i = 0; i < n; ++i) {
    const int z = terms.labels[i];
    far[i] = static_cast<float>(static_cast<double>(smoothness(w, z)) + terms.cost[i] +
                                terms.into1[i] + terms.into2[i] +
                                sideMsg[pairTableIndex<D>(wAt, i, stride)]);
  }
  for (int i = n; i < groupedCount(n); ++i) far[i] = kPadding;
}

// An entry of a normalised message: kMessageScale (v - mean), the difference
// rounded to single precision (normalizeEdgeMessage).
inline float scaledEntry(float v, float mean) {
  return kMessageScale * static_cast<float>(static_cast<double>(v) - mean);
}

// The 64-byte lines of the first `rows` rows of a compact message, `columns`
// floats of each.
inline void prefetchMessage(const float* message, int rows, int columns, int stride,
                            bool forWriting) {
  if (rows == 0 || columns == 0) return;
  constexpr int kLine = 16;  // floats per line
  const auto fetch = [forWriting](const float* p) {
    if (forWriting) {
      __builtin_prefetch(p, 1);
    } else {
      __builtin_prefetch(p);
    }
  };
  if (stride <= kLine) {  // the rows share lines: one range
    const int end = stride * (rows - 1) + columns;
    for (int k = 0; k < end; k += kLine) fetch(message + k);
    fetch(message + end - 1);
    return;
  }
  for (int i = 0; i < rows; ++i) {
    for (int k = 0; k < columns; k += kLine) fetch(message + stride * i + k);
  }
}

// Asks for every line the kernel will touch before it starts: the candidate
// pairs of the three edge messages, the node messages and costs, and the
// entries of out it will write. The kernel reads them in phases that each
// depend on the one before, so without this their cache misses would come
// one phase at a time instead of together.
template <MessageDirection D>
inline void prefetchEdgeInputs(const EdgeMessageInputs& in, const EdgeLists& lists, int stride) {
  const bool farAnchors = D == MessageDirection::kDownRight;
  const int nA = lists.farA.count, nB = lists.farB.count;
  prefetchMessage(in.oppositeMsg, nA, nB, stride, false);
  prefetchMessage(in.sideMsgA, farAnchors ? nA : lists.a.count, farAnchors ? lists.a.count : nA,
                  stride, false);
  prefetchMessage(in.sideMsgB, farAnchors ? nB : lists.b.count, farAnchors ? lists.b.count : nB,
                  stride, false);
  for (const float* v : {in.intoFarA1, in.intoFarA2, in.intoFarB1, in.intoFarB2, in.correctionA,
                         in.correctionB, in.costFarA, in.costFarB}) {
    __builtin_prefetch(v);
  }
  prefetchMessage(in.out, lists.a.count, lists.b.count, stride, true);
}

// The edge kernel. With rows x (positions ix of a) and columns y (positions
// jy of b) of the message, the update computes, entry by entry in row order,
//
//   Z_y     = farBVector of y, f_y its first minimiser, z_y = Z_y[f_y],
//             o_y the least Z_y elsewhere                      (per column)
//   U_x     = farAVector of x, d0_x its first minimiser        (per row)
//   s(i)    = U_x[i] + P[i][f] over i: first minimiser i*, least s(i*),
//             before = least s(i) over i < i*                  (per row and f)
//   bound   = pOthers(i*, f) + U_x[i*]                         (per row and f)
//   settled = float(s(i*) + z_y) < FLT_MAX, float(before + z_y) > that,
//             float(bound + o_y) > that                        (per entry)
//
// and the entry is float(s(i*) + z_y) (then d = i*) where settled (the two
// shortcuts of pairSearch's first cycle, whose moves then end the search),
// else the pair search from the d carried along the row. None of the
// per-column or per-row quantities depends on the other index, and the
// shortcut test of an entry depends on the carried d not at all. So they are
// built with lanes over the entries, with the same sums in the same order
// (the rounding of each value is that of an entry-by-entry loop): Z and its
// minima with lanes over the columns, U, d0 and the minima of s with lanes
// over the rows, the shortcut test of a column with lanes over its rows; no
// horizontal reduction. Only the entries the shortcut leaves go to a scalar
// tail that walks each such row in column order with its carried d: d0 at
// the row's start, i* after a settled entry, the search's d after a searched
// one. The new entries are then added up in row order and rescaled
// (normalizeEdgeMessage).
//
// The minima of s pass over blocks that cannot change them. Where a' has
// more than kBoundedFarAFrom candidates, U is summarised per row and block
// of eight i by its least, and column f of P per block likewise
// (scalarBlockLeast). No s(i) of a block is below double(least U) +
// least P, as a double addition is non-decreasing in each operand; where
// that bound is above a row's least so far, the test s(i) < least fails for
// every i of the block, and scanning the block would change nothing for
// that row. A group of rows passes over a block where this holds for every
// row of the group: first, least and before are those of the full scan, bit
// for bit, on either policy.
//
// The policy supplies farVectorLanes (Z or U with their minima),
// farABlockLeastLanes (U's block minima), farAMinimaLanes (the minima of s
// for one f), shortcutColumn (the test and the entries of one column),
// magnitudeRange (the exponents of a table's entries, for the exact moves
// along b' of the tail) and storeScaled (the rescaled entries into out).
//
// Sums of two floats formed in double and rounded to single precision are
// the single-precision sums (double rounding is harmless for one addition,
// as 53 >= 2 * 24 + 2), so the sum of the entries is a float addition.
template <MessageDirection D, class Moves>
inline void edgeMessageBody(const EdgeMessageInputs& in, const EdgeLists& lists,
                            const ClusterSmoothness& smoothness, EdgeKernelScratch& scratch) {
  const LabelList& a = lists.a;
  const LabelList& b = lists.b;
  const int S = scratch.stride();
  const int nA = lists.farA.count;
  const int nB = lists.farB.count;
  float* out = in.out;
  if (nA == 0 || nB == 0) return;
  prefetchEdgeInputs<D>(in, lists, S);

  float* P = scratch.pairTable.get();
  Moves::packFarPixelTerms(lists.farA, in.costFarA, in.intoFarA1, in.intoFarA2, scratch.termsA);
  Moves::packFarPixelTerms(lists.farB, in.costFarB, in.intoFarB1, in.intoFarB2, scratch.termsB);
  Moves::buildPairTable(lists.farA, scratch.termsB, in.oppositeMsg, S, smoothness.opposite, P);

  float* Z = scratch.farB.get();
  float* U = scratch.farA.get();
  Moves::template farVectorLanes<D>(b, scratch.termsB, in.sideMsgB, S, smoothness.sideB, Z,
                                    scratch.columnFirst, scratch.columnLeast,
                                    scratch.columnOthers);
  Moves::template farVectorLanes<D>(a, scratch.termsA, in.sideMsgA, S, smoothness.sideA, U,
                                    scratch.rowFirst, scratch.rowLeast, scratch.rowOthers);
  for (int ix = 0; ix < a.count; ++ix) scratch.rowCorrection[ix] = in.correctionA[ix];

  // The minima of s and the bounds for every f a column starts from.
  PairRowMinima& pairRows = scratch.pairRows;
  pairRows.filled.clear();
  PositionSet startingF;
  for (int jy = 0; jy < b.count; ++jy) {
    if (scratch.columnFirst[jy] >= 0) startingF.insert(scratch.columnFirst[jy]);
  }
  const float* farABlocks = nullptr;
  if (nA > kBoundedFarAFrom) {
    Moves::farABlockLeastLanes(U, S, nA, a.count, scratch.farABlocks.get());
    farABlocks = scratch.farABlocks.get();
  }
  startingF.forEach([&](int f) {
    int32_t* first = scratch.moveFirst.get() + S * f;
    double* bound = scratch.moveBound.get() + S * f;
    Moves::farAMinimaLanes(U, P, S, nA, f, a.count, farABlocks, first,
                           scratch.moveLeast.get() + S * f, scratch.moveBefore.get() + S * f);
    for (int ix = 0; ix < a.count; ++ix) {
      const int d1 = first[ix];
      if (d1 < 0) continue;  // s is +inf: no entry of this f is settled (see shortcutColumn)
      if (!pairRows.filled.contains(d1)) fillPairRowMinima<Moves>(P, S, nB, d1, pairRows);
      const float pOthers = f == pairRows.first[d1] ? pairRows.others[d1] : pairRows.least[d1];
      bound[ix] = static_cast<double>(pOthers) + U[S * d1 + ix];
    }
  });

  // The shortcut, column by column, as sets of rows: failed[jy] the rows
  // whose entry it leaves to the search, aProven[jy] those whose first move
  // along a' it proves (to d = i*). A row without a finite U (d0 < 0) or a
  // column without a finite Z keeps its entries (only for non-finite inputs).
  RowSet keptRows;
  for (int ix = 0; ix < a.count; ++ix) {
    if (scratch.rowFirst[ix] < 0) keptRows.insert(ix);
  }
  const RowSet searchable = RowSet::allBelow(a.count).without(keptRows);
  RowSet rowsToSearch;
  for (int jy = 0; jy < b.count; ++jy) {
    float* values = scratch.values.get() + S * jy;
    const int f = scratch.columnFirst[jy];
    RowSet& failed = scratch.failed[jy];
    failed.clear();
    if (f < 0) {
      for (int ix = 0; ix < a.count; ++ix) values[ix] = out[S * ix + jy];
      continue;
    }
    RowSet settled;
    Moves::shortcutColumn(scratch.moveLeast.get() + S * f, scratch.moveBefore.get() + S * f,
                          scratch.moveBound.get() + S * f, scratch.columnLeast[jy],
                          scratch.columnOthers[jy], scratch.rowCorrection, in.correctionB[jy],
                          a.count, values, settled, scratch.aProven[jy]);
    failed = searchable.without(settled);
    rowsToSearch = rowsToSearch.with(failed);
    if (!keptRows.empty()) keptRows.forEach([&](int ix) { values[ix] = out[S * ix + jy]; });
  }

  // The tail: the searches, row by row in column order, each from the d
  // carried along its row. The row's U and each column's Z are copied out of
  // the lane tables (padded as the packed vectors are), and the row's
  // FarAMoveTable starts with the minima of s already found. Where the
  // shortcut proved the first move along a' (nearly always), the first
  // cycle is done here: that move gives d1 = i*, and the move along b' from
  // d1, whose own shortcut is the bound that failed, is taken from the
  // summary of (d1, column) where the message's sums are exact (rows share
  // their d1, so one summary serves many entries), and scans where that
  // cannot prove it; the search continues from the second cycle only where
  // the move's f1 differs from f and the value at (d1, f1) is below the
  // value it started from.
  float* row = scratch.row;
  CompactPairSearchInput search{P, row, nullptr, nA, nB, S, &scratch.farAMoves, &pairRows};
  PositionSet copiedColumns;
  const bool blockedScan = nB > kBlockedScanFrom;
  // The columns each row leaves to the search, and for every column the
  // last column before it with a finite Z (-1 when none): the entry that
  // gives the carried d.
  RowSet* failedColumns = scratch.failedColumns.get();
  rowsToSearch.forEach([&](int ix) { failedColumns[ix].clear(); });
  for (int jy = 0; jy < b.count; ++jy) {
    scratch.failed[jy].forEach([&](int ix) { failedColumns[ix].insert(jy); });
  }
  // Exact sums (accelerated_message_kernels.h) where the moves along b' have
  // enough candidates to be worth their summaries.
  bool exactSums = false;
  if (nB >= kExactFarBFrom && !rowsToSearch.empty()) {
    ExponentRange range;
    Moves::magnitudeRange(P, S, nA, nB, range);
    Moves::magnitudeRange(U, S, nA, a.count, range);
    Moves::magnitudeRange(Z, S, nB, b.count, range);
    exactSums = range.sumsAreExact();
  }
  if (exactSums) {
    for (int jy = 0; jy < b.count; ++jy) scratch.exactFilled[jy].clear();
  }
  int32_t* previousColumn = scratch.previousColumn;
  for (int jy = 0, last = -1; jy < b.count; ++jy) {
    previousColumn[jy] = last;
    if (scratch.columnFirst[jy] >= 0) last = jy;
  }
  rowsToSearch.forEach([&](int ix) {
    for (int i = 0; i < groupedCount(nA); ++i) row[i] = i < nA ? U[S * i + ix] : kPadding;
    FarAMoveTable& moves = scratch.farAMoves;
    moves.filled.clear();
    startingF.forEach([&](int f) {
      moves.first[f] = scratch.moveFirst[S * f + ix];
      moves.least[f] = scratch.moveLeast[S * f + ix];
      moves.before[f] = scratch.moveBefore[S * f + ix];
      moves.filled.insert(f);
    });
    const double correctionX = scratch.rowCorrection[ix];
    int d = scratch.rowFirst[ix];
    int searched = -1;  // the last column searched in this row
    failedColumns[ix].forEach([&](int jy) {
      // The carried d: that of the last search where the column before
      // (with a finite Z) was searched, its i* where it was settled, d0
      // where there is none.
      const int before = previousColumn[jy];
      if (before >= 0 && before != searched) {
        d = scratch.moveFirst[S * scratch.columnFirst[before] + ix];
      }
      searched = jy;
      int f = scratch.columnFirst[jy];
      float* column = scratch.columns.get() + S * jy;
      float* blocks = scratch.farBBlocks.get() + kMostScanBlocks * jy;
      if (!copiedColumns.contains(jy)) {
        for (int j = 0; j < groupedCount(nB); ++j) column[j] = j < nB ? Z[S * j + jy] : kPadding;
        if (blockedScan) Moves::blockLeast(column, nB, blocks);
        copiedColumns.insert(jy);
      }
      search.farBVector = column;
      search.farBFirst = f;
      search.farBOthers = scratch.columnOthers[jy];
      search.farBBlockLeast = blockedScan ? blocks : nullptr;
      float v;
      if (scratch.aProven[jy].contains(ix)) {
        const float best =
            static_cast<float>(static_cast<double>(P[S * d + f]) + row[d] + column[f]);
        const int entering = f;
        d = scratch.moveFirst[S * f + ix];
        int j;
        if (!exactSums || !exactMoveAlongFarB(exactFarBMove<Moves>(scratch, column, nB, d, jy),
                                              row[d], j)) {
          j = scanAlongFarB<Moves>(search, d);
        }
        if (j >= 0) f = j;
        const double m = static_cast<double>(P[S * d + f]) + row[d] + column[f];
        v = static_cast<float>(m);
        if (best > m && f != entering) {
          v = searchCycles<Moves>(search, d, f, static_cast<float>(m), d, m, 2);
        }
      } else {
        v = pairSearchBody<Moves>(search, d, f);
      }
      scratch.values[S * jy + ix] =
          static_cast<float>(static_cast<double>(v) - correctionX - in.correctionB[jy]);
    });
  });

  // normalizeEdgeMessage: the entries added up in row order, then rescaled
  // into out.
  float sum = 0.0f;
  for (int ix = 0; ix < a.count; ++ix) {
    for (int jy = 0; jy < b.count; ++jy) sum += scratch.values[S * jy + ix];
  }
  const int count = a.count * b.count;
  if (count == 0) return;
  const float mean = static_cast<float>(static_cast<double>(sum) / count);
  Moves::storeScaled(scratch.values.get(), a.count, b.count, mean, out, S);
}

}  // namespace
}  // namespace kestrel::detail
