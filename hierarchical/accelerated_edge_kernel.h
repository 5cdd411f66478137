// Internal to the accelerated kernels: the one body of the edge-message
// kernel and of the pair search, written over a "moves" policy that supplies
// the single move of the pair search. accelerated_message_kernels.cpp instantiates
// it with the scalar moves, accelerated_message_kernels_avx2.cpp (compiled for AVX2,
// without FMA) with the vector moves; everything here has internal linkage so
// that the two instantiations never merge.
//
// A move evaluates, for i < n,
//   kSumThenConstant: c[i] = (a[i] + b[i]) + s     (move along a': U[i] + P[i][f] + Z[f])
//   kConstantThenSum: c[i] = (a[i] + s) + b[i]     (move along b': P[d][i] + U[d] + Z[i])
// in double precision, rounds each c[i] to single precision and returns the
// first i with the least c[i] among those strictly below the largest finite
// float, or -1 when there is none. The policy also supplies
// packFarPixelTerms, which fills FarPixelTerms as packFarPixelTermsScalar
// does (in the groups of eight the policy's readers use), buildFarVector
// and buildPairTable, which build U and Z, and the pair table, with the exact
// sums of their scalar versions here (buildPackedFarVector,
// buildPackedPairTable), and leastAndOthers and farAMinima, which give the
// results of scalarLeastAndOthers and scalarFarAMinima.
#pragma once

#include <cstdint>
#include <limits>

#include "core/message_direction.h"
#include "core/message_inputs.h"
#include "hierarchical/accelerated_message_kernels.h"
#include "hierarchical/edge_message.h"
#include "core/message_ops.h"
#include "core/smoothness.h"

namespace kestrel::detail {

// Label lists of a', b', a and b.
using EdgeLists = EdgeCandidates<const LabelList*>;

// The AVX2 instantiations (accelerated_message_kernels_avx2.cpp), compiled
// only where STEREO_AVX2_KERNELS is defined and called only when
// selectedKernelPolicy() is KernelPolicy::kAvx2 (core/kernel_dispatch.h).
template <MessageDirection D>
void sendEdgeMessageAvx2(const EdgeMessageInputs& in, const EdgeLists& lists);
float compactPairSearchAvx2(const CompactPairSearchInput& input, int& d, int& f);

namespace {

enum class MoveSum { kSumThenConstant, kConstantThenSum };

constexpr float kLargestFloat = std::numeric_limits<float>::max();
constexpr float kPadding = std::numeric_limits<float>::infinity();

// Packed vectors are padded up to this many entries.
constexpr int paddedCount(int n) { return (n + 3) & ~3; }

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

// For s(i) = U[i] + P[16i + f] (double) over i < nA: the first minimiser
// (-1 when no s(i) is below +inf), s there (+inf when none), and the least
// s(i) over the i before it (+inf when none). s(i) < least takes the first
// minimiser; at that moment the previous least is the least s before it.
inline void scalarFarAMinima(const float* U, const float* P, int nA, int f, int& first,
                             double& least, double& before) {
  least = kPadding;
  before = kPadding;
  first = -1;
  for (int i = 0; i < nA; ++i) {
    const double s = static_cast<double>(U[i]) + P[kLabelCount * i + f];
    if (s < least) {
      before = least;
      least = s;
      first = i;
    }
  }
}

// Row i of the PairRowMinima of the pair table P (see accelerated_message_kernels.h).
template <class Moves>
__attribute__((noinline)) void fillPairRowMinima(const float* P, int nB, int i,
                                                 PairRowMinima& rows) {
  Moves::leastAndOthers(P + kLabelCount * i, nB, rows.least[i], rows.first[i], rows.others[i]);
  rows.filled |= 1u << i;
}

// Entry f of the FarAMoveTable of one row (see accelerated_message_kernels.h).
template <class Moves>
__attribute__((noinline)) void fillFarAMove(const float* U, const float* P, int nA, int f,
                                            FarAMoveTable& table) {
  Moves::farAMinima(U, P, nA, f, table.first[f], table.least[f], table.before[f]);
  table.filled |= 1u << f;
}

// Move along a': U[i] + P[16i + f] + Z[f] over i. The scan, which the
// shortcut leaves to very few moves, first copies column f of the pair table
// (padded with 0, as the rows are) so that both moves read contiguous terms;
// it is kept out of line so that the hot path of the search stays small
// enough to be inlined.
template <class Moves>
__attribute__((noinline)) int scanAlongFarA(const CompactPairSearchInput& in, int f) {
  alignas(32) float column[kLabelCount];
  for (int i = 0; i < in.farACount; ++i) column[i] = in.pairTable[kLabelCount * i + f];
  for (int i = in.farACount; i < paddedCount(in.farACount); ++i) column[i] = 0.0f;
  return Moves::template firstLeast<MoveSum::kSumThenConstant>(in.farAVector, column,
                                                               in.farBVector[f], in.farACount);
}

template <class Moves>
inline int moveAlongFarA(const CompactPairSearchInput& in, int f) {
  if (in.farAMoves != nullptr) {
    FarAMoveTable& t = *in.farAMoves;
    if ((t.filled >> f & 1u) == 0) {
      fillFarAMove<Moves>(in.farAVector, in.pairTable, in.farACount, f, t);
    }
    const double z = in.farBVector[f];
    const float winner = static_cast<float>(t.least[f] + z);
    if (winner < kLargestFloat && static_cast<float>(t.before[f] + z) > winner) return t.first[f];
  }
  return scanAlongFarA<Moves>(in, f);
}

// Move along b': P[16d + j] + U[d] + Z[j] over j.
template <class Moves>
inline int moveAlongFarB(const CompactPairSearchInput& in, int d) {
  const float* row = in.pairTable + kLabelCount * d;
  const double u = in.farAVector[d];
  if (in.pairRows != nullptr && in.farBFirst >= 0) {
    PairRowMinima& rows = *in.pairRows;
    if ((rows.filled >> d & 1u) == 0) fillPairRowMinima<Moves>(in.pairTable, in.farBCount, d, rows);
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

  float best = static_cast<float>(static_cast<double>(P[kLabelCount * d + f]) + U[d] + Z[f]);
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
    const double m = static_cast<double>(P[kLabelCount * d + f]) + U[d] + Z[f];
    value = m;
    if (!(best > m)) break;
    best = static_cast<float>(m);
    if (f == entering) break;
  }
  return static_cast<float>(value);
}

// The terms of a far pixel (a' or b') that do not depend on the label at the
// near end, packed in the order of its candidate list, once per message.
struct FarPixelTerms {
  const LabelList* list;
  // Widened to double once here; the sums add them as doubles anyway.
  alignas(32) double cost[kLabelCount];
  alignas(32) double into1[kLabelCount];
  alignas(32) double into2[kLabelCount];
  alignas(32) int32_t labels[kLabelCount];  // the candidates, then 0 (terms 0 there)
};

inline void packFarPixelTermsScalar(const LabelList& list, const float* cost,
                                    const float* into1, const float* into2,
                                    FarPixelTerms& terms) {
  terms.list = &list;
  for (int i = 0; i < kLabelCount; ++i) {
    const bool candidate = i < list.count;
    const int z = candidate ? list.labels[i] : 0;
    terms.labels[i] = z;
    terms.cost[i] = candidate ? cost[z] : 0.0;
    terms.into1[i] = candidate ? into1[z] : 0.0;
    terms.into2[i] = candidate ? into2[z] : 0.0;
  }
}

// P[16i + j] = oppositeMsg[16i + y'] + min(|x' - y'|, 10) for the i-th
// candidate x' of a' (row i of the compact opposite message, which a'
// anchors) and the j-th candidate y' of b', each row padded with
// zeros up to the next multiple of four (and up to three floats beyond, no
// one reads there; hence the three spare floats after the last row). The sum
// of two floats formed in double and rounded to single precision is the
// single-precision sum (double rounding is harmless for one addition, as
// 53 >= 2 * 24 + 2), so a float addition gives the bits of the
// reference kernel.
inline void buildPackedPairTable(const LabelList& farA, const FarPixelTerms& termsB,
                                 const float* oppositeMsg, float* P) {
  const int nB = termsB.list->count;
  for (int i = 0; i < farA.count; ++i) {
    const int xf = farA.labels[i];
    const float* opposite = oppositeMsg + kLabelCount * i;  // a' anchors the opposite edge
    for (int j = 0; j < nB; ++j) {
      const int yf = termsB.labels[j];
      P[kLabelCount * i + j] = opposite[yf] + defaultSmoothness()(xf, yf);
    }
    float* padding = P + kLabelCount * i + nB;
    padding[0] = padding[1] = padding[2] = 0.0f;
  }
}

// far[i] = min(|w - z|, 10) + cost[z] + into1[z] + into2[z] + sideMsg[(w, z)] for
// the i-th candidate z of the far pixel, w the label at the near end (at
// position wAt of the near pixel's list); padded.
template <MessageDirection D>
inline void buildPackedFarVector(int w, int wAt, const FarPixelTerms& terms, const float* sideMsg,
                                 float* far) {
  const LabelList& list = *terms.list;
  const int n = list.count;
  for (int i = 0; i < n; ++i) {
    const int z = list.labels[i];
    far[i] = static_cast<float>(static_cast<double>(defaultSmoothness()(w, z)) + terms.cost[i] +
                                terms.into1[i] + terms.into2[i] +
                                sideMsg[compactPairTableIndex<D>(w, wAt, z, i)]);
  }
  for (int i = n; i < paddedCount(n); ++i) far[i] = kPadding;
}

// The first `rows` rows of a compact message.
inline void prefetchRows(const float* message, int rows, bool forWriting) {
  for (int i = 0; i < rows; ++i) {
    if (forWriting) {
      __builtin_prefetch(message + kLabelCount * i, 1);
    } else {
      __builtin_prefetch(message + kLabelCount * i);
    }
  }
}

// Asks for every line the kernel will touch before it starts: of the three
// edge messages the rows of their anchors' candidates (one 64-byte line each), the
// node messages and costs, and the rows of out it will write. The kernel
// reads them in phases that each depend on the one before, so without this
// their cache misses would come one phase at a time instead of together.
template <MessageDirection D>
inline void prefetchEdgeInputs(const EdgeMessageInputs& in, const EdgeLists& lists) {
  const bool farAnchors = D == MessageDirection::kDownRight;
  prefetchRows(in.oppositeMsg, lists.farA->count, false);
  prefetchRows(in.sideMsgA, (farAnchors ? lists.farA : lists.a)->count, false);
  prefetchRows(in.sideMsgB, (farAnchors ? lists.farB : lists.b)->count, false);
  for (const float* v : {in.intoFarA1, in.intoFarA2, in.intoFarB1, in.intoFarB2, in.correctionA,
                         in.correctionB, in.costFarA, in.costFarB}) {
    __builtin_prefetch(v);
  }
  prefetchRows(in.out, lists.a->count, true);
}

template <MessageDirection D, class Moves>
inline void edgeMessageBody(const EdgeMessageInputs& in, const EdgeLists& lists) {
  const LabelList& farA = *lists.farA;
  const LabelList& farB = *lists.farB;
  const LabelList& a = *lists.a;
  const LabelList& b = *lists.b;
  float* out = in.out;
  const int nA = farA.count;
  const int nB = farB.count;
  if (nA == 0 || nB == 0) return;
  prefetchEdgeInputs<D>(in, lists);

  alignas(32) float P[kPairCount + 3];            // P[16i + j], padded rows
  alignas(32) float Z[kLabelCount][kLabelCount];  // farBVector of every column y
  int firstF[kLabelCount];                        // its first minimiser
  float othersZ[kLabelCount];                     // its least entry elsewhere
  PairRowMinima pairRows;
  FarAMoveTable farAMoves;

  FarPixelTerms termsA, termsB;
  Moves::packFarPixelTerms(farA, in.costFarA, in.intoFarA1, in.intoFarA2, termsA);
  Moves::packFarPixelTerms(farB, in.costFarB, in.intoFarB1, in.intoFarB2, termsB);
  Moves::buildPairTable(farA, termsB, in.oppositeMsg, P);

  // Z for every column label y: it depends on y alone. Each search of
  // column y starts from f = firstF[y]; startingF collects those f.
  float zFirst[kLabelCount];  // Z[firstF] of each column
  uint32_t startingF = 0;
  for (int jy = 0; jy < b.count; ++jy) {
    Moves::template buildFarVector<D>(b.labels[jy], jy, termsB, in.sideMsgB, Z[jy]);
    float least;
    Moves::leastAndOthers(Z[jy], nB, least, firstF[jy], othersZ[jy]);
    if (!(least < kLargestFloat)) firstF[jy] = -1;  // none below the largest finite float
    if (firstF[jy] >= 0) {
      zFirst[jy] = least;
      startingF |= 1u << firstF[jy];
    }
  }
  pairRows.filled = 0;

  // The new entries, packed row by row, and their sum in that order: the
  // order in which normalizeEdgeMessage adds the active entries (a float
  // addition, for the reason given at the pair table).
  float values[kPairCount];
  float sum = 0.0f;
  alignas(32) float U[kLabelCount];  // farAVector of the current row x
  double bounds[kLabelCount];        // per starting f, see below
  CompactPairSearchInput search{P, U, nullptr, nA, nB, &farAMoves, &pairRows};
  for (int ix = 0; ix < a.count; ++ix) {
    const int x = a.labels[ix];
    float* rowValues = values + kLabelCount * ix;
    Moves::template buildFarVector<D>(x, ix, termsA, in.sideMsgA, U);
    farAMoves.filled = 0;  // U changed: every entry is stale
    // d: the first least of U below the largest finite float, carried from
    // column to column of row x.
    int d;
    {
      float least, others;
      Moves::leastAndOthers(U, nA, least, d, others);
      if (!(least < kLargestFloat)) d = -1;
    }
    const double correctionX = in.correctionA[x];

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
    for (uint32_t pending = startingF; pending != 0; pending &= pending - 1) {
      const int f = __builtin_ctz(pending);
      fillFarAMove<Moves>(U, P, nA, f, farAMoves);
      const int d1 = farAMoves.first[f];
      if (d1 < 0) continue;  // least is +inf: no column of this f is settled early
      if ((pairRows.filled >> d1 & 1u) == 0) fillPairRowMinima<Moves>(P, nB, d1, pairRows);
      const float pOthers = f == pairRows.first[d1] ? pairRows.others[d1] : pairRows.least[d1];
      bounds[f] = static_cast<double>(pOthers) + U[d1];
    }

    for (int jy = 0; jy < b.count; ++jy) {
      const int y = b.labels[jy];
      int f = firstF[jy];
      float value;
      if (d >= 0 && f >= 0) {
        const double z = zFirst[jy];
        float v = static_cast<float>(farAMoves.least[f] + z);
        if (v < kLargestFloat && static_cast<float>(farAMoves.before[f] + z) > v &&
            static_cast<float>(bounds[f] + othersZ[jy]) > v) {
          d = farAMoves.first[f];
        } else {
          search.farBVector = Z[jy];
          search.farBFirst = f;
          search.farBOthers = othersZ[jy];
          v = pairSearchBody<Moves>(search, d, f);
        }
        value = static_cast<float>(static_cast<double>(v) - correctionX - in.correctionB[y]);
      } else {
        value = out[kLabelCount * ix + y];  // kept: only for non-finite inputs
      }
      rowValues[jy] = value;
      sum += value;
    }
  }

  // normalizeEdgeMessage over the active rows and columns.
  const int count = a.count * b.count;
  if (count == 0) return;
  const float mean = static_cast<float>(static_cast<double>(sum) / count);
  for (int ix = 0; ix < a.count; ++ix) {
    float* row = out + kLabelCount * ix;  // a anchors the edge of out
    const float* rowValues = values + kLabelCount * ix;
    for (int jy = 0; jy < b.count; ++jy) {
      row[b.labels[jy]] =
          kMessageScale * static_cast<float>(static_cast<double>(rowValues[jy]) - mean);
    }
  }
}

}  // namespace
}  // namespace kestrel::detail
