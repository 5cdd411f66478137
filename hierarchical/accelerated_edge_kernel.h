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
//   packFarPixelTerms  fills FarPixelTerms as packFarPixelTermsScalar does;
//   buildFarVector     U or Z, with the sums of buildPackedFarVector;
//   buildPairTable     P, with the sums of buildPackedPairTable;
//   leastAndOthers     the results of scalarLeastAndOthers;
//   farAMinima         the results of scalarFarAMinima.
#pragma once

#include <cstdint>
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
inline void scalarFarAMinima(const float* U, const float* P, int stride, int nA, int f,
                             int& first, double& least, double& before) {
  least = kPadding;
  before = kPadding;
  first = -1;
  for (int i = 0; i < nA; ++i) {
    const double s = static_cast<double>(U[i]) + P[stride * i + f];
    if (s < least) {
      before = least;
      least = s;
      first = i;
    }
  }
}

// Row i of the PairRowMinima of the pair table P (see accelerated_message_kernels.h).
template <class Moves>
__attribute__((noinline)) void fillPairRowMinima(const float* P, int stride, int nB, int i,
                                                 PairRowMinima& rows) {
  Moves::leastAndOthers(P + stride * i, nB, rows.least[i], rows.first[i], rows.others[i]);
  rows.filled.insert(i);
}

// Entry f of the FarAMoveTable of one row (see accelerated_message_kernels.h).
template <class Moves>
__attribute__((noinline)) void fillFarAMove(const float* U, const float* P, int stride, int nA,
                                            int f, FarAMoveTable& table) {
  Moves::farAMinima(U, P, stride, nA, f, table.first[f], table.least[f], table.before[f]);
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

template <class Moves>
inline int moveAlongFarA(const CompactPairSearchInput& in, int f) {
  if (in.farAMoves != nullptr) {
    FarAMoveTable& t = *in.farAMoves;
    if (!t.filled.contains(f)) {
      fillFarAMove<Moves>(in.farAVector, in.pairTable, in.stride, in.farACount, f, t);
    }
    const double z = in.farBVector[f];
    const float winner = static_cast<float>(t.least[f] + z);
    if (winner < kLargestFloat && static_cast<float>(t.before[f] + z) > winner) return t.first[f];
  }
  return scanAlongFarA<Moves>(in, f);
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
  }
  return Moves::template firstLeast<MoveSum::kConstantThenSum>(row, in.farBVector, u,
                                                               in.farBCount);
}

// Inlined into the entry loop of the edge kernel (the compiler would
// otherwise keep it out of line): a call per entry costs more than its
// moves; the on-demand fills stay out of line.
template <class Moves>
__attribute__((always_inline)) inline float pairSearchBody(const CompactPairSearchInput& in,
                                                          int& d, int& f) {
  const float* P = in.pairTable;
  const float* U = in.farAVector;
  const float* Z = in.farBVector;
  const int S = in.stride;

  float best = static_cast<float>(static_cast<double>(P[S * d + f]) + U[d] + Z[f]);
  // Within one search the move along a' depends on f alone and the move along
  // b' on d alone, so a cycle that starts from the f of an earlier cycle, or
  // whose move along a' returns the d of the previous move along b', repeats
  // the previous cycle: every further cycle ends at the same (d, f), and
  // stopping there gives the same pair and value.
  int previousD = -1;  // d of the previous move along b'
  // The value of the current (d, f): the first cycle always forms it, and a
  // cycle that stops before forming its own has left (d, f) unchanged.
  double value = 0.0;
  for (int cycle = 1; cycle <= kPairSearchCycles; ++cycle) {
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

template <MessageDirection D, class Moves>
inline void edgeMessageBody(const EdgeMessageInputs& in, const EdgeLists& lists,
                            const ClusterSmoothness& smoothness, EdgeKernelScratch& scratch) {
  const LabelList& farA = lists.farA;
  const LabelList& farB = lists.farB;
  const LabelList& a = lists.a;
  const LabelList& b = lists.b;
  const int S = scratch.stride();
  float* out = in.out;
  const int nA = farA.count;
  const int nB = farB.count;
  if (nA == 0 || nB == 0) return;
  prefetchEdgeInputs<D>(in, lists, S);

  float* P = scratch.pairTable.get();
  FarPixelTerms& termsA = scratch.termsA;
  FarPixelTerms& termsB = scratch.termsB;
  Moves::packFarPixelTerms(farA, in.costFarA, in.intoFarA1, in.intoFarA2, termsA);
  Moves::packFarPixelTerms(farB, in.costFarB, in.intoFarB1, in.intoFarB2, termsB);
  Moves::buildPairTable(farA, termsB, in.oppositeMsg, S, smoothness.opposite, P);

  // Z for every column label y (at S jy): it depends on y alone. Each search
  // of column y starts from f = firstF[jy]; startingF collects those f.
  float* Z = scratch.farB.get();
  int* firstF = scratch.farBFirst;
  float* zFirst = scratch.farBLeast;  // Z[firstF] of each column
  float* othersZ = scratch.farBOthers;
  PositionSet startingF;
  for (int jy = 0; jy < b.count; ++jy) {
    float* column = Z + S * jy;
    Moves::template buildFarVector<D>(b.labels[jy], jy, termsB, in.sideMsgB, S,
                                      smoothness.sideB, column);
    float least;
    Moves::leastAndOthers(column, nB, least, firstF[jy], othersZ[jy]);
    if (!(least < kLargestFloat)) firstF[jy] = -1;  // none below the largest finite float
    if (firstF[jy] >= 0) {
      zFirst[jy] = least;
      startingF.insert(firstF[jy]);
    }
    scratch.columnCorrection[jy] = in.correctionB[jy];
  }
  PairRowMinima& pairRows = scratch.pairRows;
  FarAMoveTable& farAMoves = scratch.farAMoves;
  pairRows.filled.clear();

  // The new entries, written to out row by row, and their sum in that order:
  // the order in which normalizeEdgeMessage adds the active entries (a float
  // addition, for the reason given at the pair table).
  float sum = 0.0f;
  float* U = scratch.farA;  // farAVector of the current row x
  // Every per-position array below is read through `scratch` (one address
  // for all of them), which keeps the loop over the columns within the
  // registers.
  CompactPairSearchInput search{P, U, nullptr, nA, nB, S, &farAMoves, &pairRows};
  for (int ix = 0; ix < a.count; ++ix) {
    const int x = a.labels[ix];
    float* row = out + S * ix;  // a anchors the edge of out
    Moves::template buildFarVector<D>(x, ix, termsA, in.sideMsgA, S, smoothness.sideA, U);
    farAMoves.filled.clear();  // U changed: every entry is stale
    // d: the first least of U below the largest finite float, carried from
    // column to column of row x.
    int d;
    {
      float least, others;
      Moves::leastAndOthers(U, nA, least, d, others);
      if (!(least < kLargestFloat)) d = -1;
    }
    const double correctionX = in.correctionA[ix];

    // The first cycle of a search from f. Its move along a' has the winner
    // d1 = farAMoves.first[f] whenever the shortcut of moveAlongFarA proves
    // it, and its move along b' keeps f whenever the shortcut of
    // moveAlongFarB proves that, whose bound for the column's Z is
    // float(bounds[f] + othersZ). The cycle then ends the search whatever
    // the value it started from (f did not change), with the pair (d1, f)
    // and the value float(s(d1) + Z[f]) = the winner of both shortcuts
    // (P + U and U + P are the same double). So for such a column the search
    // is settled without the starting d, which only matters to the columns
    // that need the full search.
    startingF.forEach([&](int f) {
      fillFarAMove<Moves>(U, P, S, nA, f, farAMoves);
      const int d1 = farAMoves.first[f];
      if (d1 < 0) return;  // least is +inf: no column of this f is settled early
      if (!pairRows.filled.contains(d1)) fillPairRowMinima<Moves>(P, S, nB, d1, pairRows);
      const float pOthers = f == pairRows.first[d1] ? pairRows.others[d1] : pairRows.least[d1];
      scratch.bounds[f] = static_cast<double>(pOthers) + U[d1];
    });

    for (int jy = 0; jy < b.count; ++jy) {
      int f = firstF[jy];
      float value;
      if (d >= 0 && f >= 0) {
        const double z = zFirst[jy];
        float v = static_cast<float>(scratch.farAMoves.least[f] + z);
        if (v < kLargestFloat && static_cast<float>(scratch.farAMoves.before[f] + z) > v &&
            static_cast<float>(scratch.bounds[f] + othersZ[jy]) > v) {
          d = scratch.farAMoves.first[f];
        } else {
          search.farBVector = Z + S * jy;
          search.farBFirst = f;
          search.farBOthers = othersZ[jy];
          v = pairSearchBody<Moves>(search, d, f);
        }
        value = static_cast<float>(static_cast<double>(v) - correctionX -
                                   scratch.columnCorrection[jy]);
        row[jy] = value;
      } else {
        value = row[jy];  // kept: only for non-finite inputs
      }
      sum += value;
    }
  }

  // normalizeEdgeMessage over the active rows and columns.
  const int count = a.count * b.count;
  if (count == 0) return;
  const float mean = static_cast<float>(static_cast<double>(sum) / count);
  for (int ix = 0; ix < a.count; ++ix) {
    float* row = out + S * ix;
    for (int jy = 0; jy < b.count; ++jy) {
      row[jy] = kMessageScale * static_cast<float>(static_cast<double>(row[jy]) - mean);
    }
  }
}

}  // namespace
}  // namespace kestrel::detail
