// Internal to the canonical accelerated kernels: the one body of the node
// kernel and of the two-stage edge kernel (canonical/accelerated_message_kernels.h),
// written over a "lanes" policy that supplies operations on four doubles.
// accelerated_message_kernels.cpp instantiates it with the scalar policy,
// accelerated_message_kernels_avx2.cpp (compiled for AVX2, without FMA) with
// the AVX2 one; everything here has internal linkage so that the two
// instantiations never merge.
//
// A lanes policy has a type Vec of four doubles and
//   widen(p)          the four floats at p as doubles
//   column(p, n)      the floats p[0], p[n], p[2n], p[3n] as doubles
//   load(p)           the four doubles at p (32-byte aligned)
//   broadcast(v)      v in every lane
//   add(a, b)         a + b lane by lane, in double precision
//   sub(a, b)         a - b lane by lane
//   min(a, b)         a < b ? a : b lane by lane
//   lowest(v)         min(min(v0, v2), min(v1, v3)), with min as above
//   rounded(v)        every lane rounded to single precision (and widened back)
//   store(p, v)       the four doubles to p (32-byte aligned)
//   storeRounded(p, v) the four lanes rounded to single precision, to p
//   summarise(inputs) the MagnitudeSummary of the inputs (summariseRange)
// Both policies give the same bits: the operations are exact or correctly
// rounded, lane by lane, in the same order.
//
// Every running minimum starts at +inf: min(+inf, v) is v for every v, so it
// is the minimum of the candidates alone.
//
// Label counts that are not a multiple of four. The rows of N floats are read
// four at a time; the last group of a row (N mod 4 labels) is read through a
// small copy padded with zeros (readLanes), so nothing past a row's last
// entry is read, and written through one (storeRoundedLanes). The lanes
// beyond N compute values that no result uses: they are dropped when stored,
// kept out of every minimum over labels (+inf, node kernel kUpLeft), or,
// in the two-stage tables, lie in rows and columns >= N that the minima never
// run over.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "canonical/accelerated_message_kernels.h"
#include "canonical/canonical_edge_message.h"
#include "canonical/message_normalisation.h"
#include "core/smoothness.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

// The nine float inputs that enter the candidate sums of an edge message (the
// corrections are applied to the rounded minimum, identically on both paths).
constexpr int kSummedInputs = 9;

struct SummedInputs {
  const float* values[kSummedInputs];
  int sizes[kSummedInputs];
};

// What the exactness test needs to know about the inputs.
struct MagnitudeSummary {
  float largest[kSummedInputs];  // per input: the largest magnitude
  float smallestNonzero;         // over all inputs: the smallest nonzero magnitude (inf if none)
  bool finite;                   // every input value is finite
};

// True when every double-precision sum of the inputs and of the three
// smoothness terms (one of each table of the cluster) is exact, whatever its
// order (accelerated_message_kernels.cpp).
bool twoStageIsExact(const SummedInputs& inputs, const MagnitudeSummary& summary,
                     const ClusterSmoothness& smoothness);

// The AVX2 instantiations (accelerated_message_kernels_avx2.cpp), compiled
// only where STEREO_AVX2_KERNELS is defined and called only when
// selectedKernelPolicy() is KernelPolicy::kAvx2 (core/kernel_dispatch.h).
template <MessageDirection D>
void acceleratedCanonicalNodeMessageAvx2(const NodeMessageInputs& in,
                                         const SmoothnessTable& smoothness);
template <MessageDirection D>
EdgeMessagePath acceleratedCanonicalEdgeMessageAvx2(const EdgeMessageInputs& in,
                                                    const ClusterSmoothness& smoothness,
                                                    TwoStageScratch& scratch);

namespace {

constexpr int kLanes = 4;

inline SummedInputs summedInputsOf(const EdgeMessageInputs& in, int labels) {
  const int pairs = labels * labels;
  return {{in.costFarA, in.costFarB, in.intoFarA1, in.intoFarA2, in.intoFarB1, in.intoFarB2,
           in.oppositeMsg, in.sideMsgA, in.sideMsgB},
          {labels, labels, labels, labels, labels, labels, pairs, pairs, pairs}};
}

// Folds values[from .. to) into a summary: largest magnitude (into largest),
// smallest nonzero magnitude, finiteness. The scalar form of summarise, and
// the tail of the AVX2 one.
inline void summariseRange(const float* values, int from, int to, float& largest,
                           MagnitudeSummary& summary) {
  for (int k = from; k < to; ++k) {
    const float magnitude = std::fabs(values[k]);
    if (!(magnitude <= std::numeric_limits<float>::max())) summary.finite = false;
    if (magnitude > largest) largest = magnitude;
    if (magnitude > 0.0f && magnitude < summary.smallestNonzero) {
      summary.smallestNonzero = magnitude;
    }
  }
}

// The floats p[0], p[stride], .., p[(n - 1) stride] as doubles, lanes n .. 3
// zero; widen or column where n >= 4.
template <class L>
typename L::Vec readLanes(const float* p, int stride, int n) {
  if (n >= kLanes) return stride == 1 ? L::widen(p) : L::column(p, stride);
  alignas(16) float four[kLanes] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int i = 0; i < n; ++i) four[i] = p[stride * i];
  return L::widen(four);
}

// Lanes 0 .. n-1 of v rounded to single precision, to p[0 .. n-1].
template <class L>
void storeRoundedLanes(float* p, typename L::Vec v, int n) {
  if (n >= kLanes) {
    L::storeRounded(p, v);
    return;
  }
  alignas(16) float four[kLanes];
  L::storeRounded(four, v);
  for (int i = 0; i < n; ++i) p[i] = four[i];
}

// The label count with instantiations of its own, in which the compiler
// knows N and unrolls the loops over the labels: the default count, 16. Every
// other count runs the instantiation for any count, kAnyCount, which reads N
// from the smoothness table. Both are the same body, so the same bits.
constexpr int kUnrolledCount = 16;
constexpr int kAnyCount = 0;

template <class Run>
decltype(auto) withLabelCount(int labels, Run run) {
  if (labels == kUnrolledCount) return run(std::integral_constant<int, kUnrolledCount>{});
  return run(std::integral_constant<int, kAnyCount>{});
}

// N: kLabels, or the table's count for kAnyCount.
template <int kLabels>
int labelCountOf(const SmoothnessTable& smoothness) {
  return kLabels != kAnyCount ? kLabels : smoothness.labels();
}

// Rows of the two-stage tables: N rounded up to a multiple of 4.
template <int kLabels>
int tableStrideOf(const TwoStageScratch& t) {
  return kLabels != kAnyCount ? (kLabels + kLanes - 1) / kLanes * kLanes : t.stride();
}

// Calls run(c, n) for the groups of four entries of a row of `count`
// entries, c = 0, 4, 8, ..: n = 4, or count - c for a last group that reaches
// past count. Full groups and the last one are separate calls, so where
// count is known at compile time the test n >= 4 of readLanes disappears.
template <class Run>
void forEachGroup(int count, Run run) {
  int c = 0;
  for (; c + kLanes <= count; c += kLanes) run(c, kLanes);
  if (c < count) run(c, count - c);
}

// Calls run(first, Groups{}) for the chunks of a row of `count` entries: from
// entry first = 0, 16, 32, .., Groups::value groups of four entries each, four
// in every chunk but the last, which covers the rest (entries up to count
// rounded up to 4). A chunk's running minima stay in registers.
template <class Run>
void forEachChunk(int count, Run run) {
  const int groups = (count + kLanes - 1) / kLanes;
  int g = 0;
  for (; g + 4 <= groups; g += 4) run(kLanes * g, std::integral_constant<int, 4>{});
  switch (groups - g) {
    case 3: run(kLanes * g, std::integral_constant<int, 3>{}); break;
    case 2: run(kLanes * g, std::integral_constant<int, 2>{}); break;
    case 1: run(kLanes * g, std::integral_constant<int, 1>{}); break;
    default: break;
  }
}

// out[l] = min_k ((h[k] + S(l, k)) + clusterMsgA[i]) + clusterMsgB[i],
// i = pairTableIndex<D>(l, k, N), h[k] = ((cost[k] + inA[k]) + inB[k]) + inC[k];
// all in double, one rounding per entry; then out is normalised.
template <MessageDirection D, class Lanes, int kLabels>
void nodeMessageOf(const NodeMessageInputs& in, const SmoothnessTable& smoothness) {
  using L = Lanes;
  using Vec = typename Lanes::Vec;
  const int N = labelCountOf<kLabels>(smoothness);
  const Vec infinity = L::broadcast(std::numeric_limits<double>::infinity());
  // Every pointer in a local: a vector store may alias anything, so a member
  // read after one would be read again.
  float* out = in.out;
  const float* clusterMsgA = in.clusterMsgA;
  const float* clusterMsgB = in.clusterMsgB;
  const double* terms = smoothness.dataInDouble();
  const int termsStride = smoothness.rowStride();
  // h at k < N, +inf beyond (kUpLeft reads whole groups of four senders).
  alignas(32) double h[kMaxLabelCount];
  forEachGroup(N, [&](int k, int n) {
    L::store(h + k, L::add(L::add(L::add(readLanes<L>(in.senderCost + k, 1, n),
                                         readLanes<L>(in.inA + k, 1, n)),
                                  readLanes<L>(in.inB + k, 1, n)),
                           readLanes<L>(in.inC + k, 1, n)));
  });
  for (int k = N; k % kLanes != 0; ++k) h[k] = std::numeric_limits<double>::infinity();
  if (D == MessageDirection::kDownRight) {
    // i = N k + l: row k of the cluster tables runs over the receiving labels.
    forEachChunk(N, [&](int first, auto groups) {
      constexpr int kGroups = decltype(groups)::value;
      Vec least[kGroups];
      for (Vec& v : least) v = infinity;
      for (int k = 0; k < N; ++k) {
        const Vec hk = L::broadcast(h[k]);
        const double* S = terms + termsStride * k + first;
        for (int g = 0; g < kGroups; ++g) {
          const int l = first + kLanes * g;
          const int i = N * k + l;
          const Vec candidate = L::add(L::add(L::add(hk, L::load(S + kLanes * g)),
                                              readLanes<L>(clusterMsgA + i, 1, N - l)),
                                       readLanes<L>(clusterMsgB + i, 1, N - l));
          least[g] = L::min(least[g], candidate);
        }
      }
      for (int g = 0; g < kGroups; ++g) {
        const int l = first + kLanes * g;
        storeRoundedLanes<L>(out + l, least[g], N - l);
      }
    });
  } else {
    // i = N l + k: row l of the cluster tables runs over the sender labels;
    // the lanes k >= N hold h = +inf, so their candidates never win.
    for (int l = 0; l < N; ++l) {
      const double* S = terms + termsStride * l;
      const float* clusterA = clusterMsgA + N * l;
      const float* clusterB = clusterMsgB + N * l;
      Vec least = infinity;
      forEachGroup(N, [&](int k, int n) {
        const Vec candidate = L::add(L::add(L::add(L::load(h + k), L::load(S + k)),
                                            readLanes<L>(clusterA + k, 1, n)),
                                     readLanes<L>(clusterB + k, 1, n));
        least = L::min(least, candidate);
      });
      out[l] = static_cast<float>(L::lowest(least));
    }
  }
  normalizeCanonicalMessageInSingle(out, N);
}

template <MessageDirection D, class Lanes>
void nodeMessageBody(const NodeMessageInputs& in, const SmoothnessTable& smoothness) {
  withLabelCount(smoothness.labels(), [&](auto labels) {
    nodeMessageOf<D, Lanes, decltype(labels)::value>(in, smoothness);
  });
}

// The tables of the two-stage minimum (TwoStageScratch, rows of R entries,
// R = N rounded up to a multiple of 4), all exact sums in double, each
// starting with its smoothness term (+0 or more; Sa in U, So in P, Sb in Z,
// each edge's own table), so no sum is -0:
//   sideA[pairTableIndex<D>(x, x', R)] = U(x, x')
//   pair[R x' + y']                    = P(x', y')
//   sideBT[R y' + y]                   = Z(y, y')    (y runs fastest)
// Rows < N are written over all R columns; rows N .. R-1 keep the zeros of
// the scratch's allocation.
template <MessageDirection D, class Lanes, int kLabels>
void fillTwoStageTables(const EdgeMessageInputs& in, const ClusterSmoothness& smoothness,
                        const TwoStageScratch& t) {
  using L = Lanes;
  using Vec = typename Lanes::Vec;
  const int N = labelCountOf<kLabels>(smoothness.opposite);
  const int stride = tableStrideOf<kLabels>(t);
  // Every pointer in a local: a vector store may alias anything, so a member
  // read after one would be read again.
  double* farA = t.farA();
  double* farB = t.farB();
  double* correctionB = t.correctionB();
  double* sideA = t.sideA();
  double* pair = t.pair();
  double* sideBT = t.sideBT();
  // The three tables have the same N and so the same row stride.
  const double* termsA = smoothness.sideA.dataInDouble();
  const double* termsO = smoothness.opposite.dataInDouble();
  const double* termsB = smoothness.sideB.dataInDouble();
  const int termsStride = smoothness.opposite.rowStride();
  forEachGroup(N, [&](int c, int n) {
    L::store(farA + c, L::add(L::add(readLanes<L>(in.costFarA + c, 1, n),
                                     readLanes<L>(in.intoFarA1 + c, 1, n)),
                              readLanes<L>(in.intoFarA2 + c, 1, n)));
    L::store(farB + c, L::add(L::add(readLanes<L>(in.costFarB + c, 1, n),
                                     readLanes<L>(in.intoFarB1 + c, 1, n)),
                              readLanes<L>(in.intoFarB2 + c, 1, n)));
    L::store(correctionB + c, readLanes<L>(in.correctionB + c, 1, n));
  });
  for (int hi = 0; hi < N; ++hi) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(termsStride) * hi;
    forEachGroup(N, [&](int c, int n) {
      const int i = N * hi + c;  // in the inputs
      const int j = stride * hi + c;  // in the tables
      const Vec far =
          D == MessageDirection::kDownRight ? L::broadcast(farA[hi]) : L::load(farA + c);
      L::store(sideA + j,
               L::add(L::add(L::load(termsA + row + c), far), readLanes<L>(in.sideMsgA + i, 1, n)));
      L::store(pair + j, L::add(L::add(L::load(termsO + row + c),
                                       readLanes<L>(in.oppositeMsg + i, 1, n)),
                                L::load(farB + c)));
      // Row y' = hi of Z, over y = c .. c + 3: entries pairTableIndex<D>(y, y', N).
      const Vec side = D == MessageDirection::kDownRight
                           ? readLanes<L>(in.sideMsgB + i, 1, n)
                           : readLanes<L>(in.sideMsgB + N * c + hi, N, n);
      L::store(sideBT + j, L::add(L::load(termsB + row + c), side));
    });
  }
}

// One step of the two-stage minimum for two rows r = 0, 1 over kGroups
// groups of lanes: least_r[g] = min over k < count of (a_r(k) + table[stride
// k + kLanes g + lane]), added and compared in this order, from +infinity.
template <class L, int kGroups, class RowA0, class RowA1>
inline void minPlusTwoRows(int count, RowA0 a0, RowA1 a1, const double* table, int stride,
                           typename L::Vec* least0, typename L::Vec* least1) {
  using Vec = typename L::Vec;
  const Vec infinity = L::broadcast(std::numeric_limits<double>::infinity());
  for (int g = 0; g < kGroups; ++g) least0[g] = least1[g] = infinity;
  for (int k = 0; k < count; ++k) {
    const Vec u0 = L::broadcast(a0(k));
    const Vec u1 = L::broadcast(a1(k));
    for (int g = 0; g < kGroups; ++g) {
      const Vec p = L::load(table + stride * k + kLanes * g);
      least0[g] = L::min(least0[g], L::add(u0, p));
      least1[g] = L::min(least1[g], L::add(u1, p));
    }
  }
}

// The two-stage minimum, in blocks of kTwoStageRows rows x (stage 1 for the
// block's rows, then stage 2 for them), two rows at a time (the second one
// past the last label when N is odd: computed from the tables' padding, not
// stored):
//   stage 1: T(x, y') = min_x' U(x, x') + P(x', y')            (y' < R)
//   stage 2: M(x, y)  = min_y' T(x, y') + Z(y, y'), y' < N     (y < R)
// out[N x + y] = (M(x, y) rounded - correctionA[x]) - correctionB[y], rounded,
// in the order of the reference kernel.
template <MessageDirection D, class Lanes, int kLabels>
void twoStageOf(const EdgeMessageInputs& in, const ClusterSmoothness& smoothness,
                const TwoStageScratch& t) {
  using L = Lanes;
  using Vec = typename Lanes::Vec;
  const int N = labelCountOf<kLabels>(smoothness.opposite);
  const int stride = tableStrideOf<kLabels>(t);
  fillTwoStageTables<D, Lanes, kLabels>(in, smoothness, t);
  const double* sideA = t.sideA();
  const double* pair = t.pair();
  const double* sideBT = t.sideBT();
  const double* correctionB = t.correctionB();
  double* rowMin = t.rowMinima();  // T(x0 + i, y') at stride * i + y'
  const float* correctionA = in.correctionA;
  float* out = in.out;
  for (int x0 = 0; x0 < N; x0 += kTwoStageRows) {
    const int rows = std::min(kTwoStageRows, N - x0);
    for (int i = 0; i < rows; i += 2) {
      const int x = x0 + i;
      forEachChunk(N, [&](int first, auto groups) {
        constexpr int kGroups = decltype(groups)::value;
        Vec least0[kGroups];
        Vec least1[kGroups];
        minPlusTwoRows<L, kGroups>(
            N, [&](int xp) { return sideA[pairTableIndex<D>(x, xp, stride)]; },
            [&](int xp) { return sideA[pairTableIndex<D>(x + 1, xp, stride)]; }, pair + first,
            stride, least0, least1);
        for (int g = 0; g < kGroups; ++g) {
          L::store(rowMin + stride * i + first + kLanes * g, least0[g]);
          L::store(rowMin + stride * (i + 1) + first + kLanes * g, least1[g]);
        }
      });
    }
    for (int i = 0; i < rows; i += 2) {
      const int x = x0 + i;
      const bool second = i + 1 < rows;
      const double* rowMin0 = rowMin + stride * i;
      const double* rowMin1 = rowMin + stride * (i + 1);
      const Vec correction0 = L::broadcast(correctionA[x]);
      const Vec correction1 = L::broadcast(second ? correctionA[x + 1] : 0.0f);
      forEachChunk(N, [&](int first, auto groups) {
        constexpr int kGroups = decltype(groups)::value;
        Vec least0[kGroups];
        Vec least1[kGroups];
        minPlusTwoRows<L, kGroups>(
            N, [&](int yp) { return rowMin0[yp]; }, [&](int yp) { return rowMin1[yp]; },
            sideBT + first, stride, least0, least1);
        for (int g = 0; g < kGroups; ++g) {
          const int y = first + kLanes * g;
          const int n = N - y;
          const Vec correction = L::load(correctionB + y);
          storeRoundedLanes<L>(out + N * x + y,
                               L::sub(L::sub(L::rounded(least0[g]), correction0), correction), n);
          if (second) {
            storeRoundedLanes<L>(out + N * (x + 1) + y,
                                 L::sub(L::sub(L::rounded(least1[g]), correction1), correction),
                                 n);
          }
        }
      });
    }
  }
}

// The edge kernel: the two-stage minimum where the inputs make it exact,
// the reference kernel elsewhere; then the normalisation.
template <MessageDirection D, class Lanes, int kLabels>
EdgeMessagePath edgeMessageOf(const EdgeMessageInputs& in, const ClusterSmoothness& smoothness,
                              TwoStageScratch& scratch) {
  const int N = labelCountOf<kLabels>(smoothness.opposite);
  const SummedInputs inputs = summedInputsOf(in, N);
  if (!twoStageIsExact(inputs, Lanes::summarise(inputs), smoothness)) {
    canonicalEdgeMessage<D>(in, smoothness);
    return EdgeMessagePath::kReference;
  }
  twoStageOf<D, Lanes, kLabels>(in, smoothness, scratch);
  normalizeCanonicalMessageInSingle(in.out, N * N);
  return EdgeMessagePath::kTwoStage;
}

template <MessageDirection D, class Lanes>
EdgeMessagePath edgeMessageBody(const EdgeMessageInputs& in, const ClusterSmoothness& smoothness,
                                TwoStageScratch& scratch) {
  return withLabelCount(smoothness.labels(), [&](auto labels) {
    return edgeMessageOf<D, Lanes, decltype(labels)::value>(in, smoothness, scratch);
  });
}

}  // namespace
}  // namespace kestrel::detail
