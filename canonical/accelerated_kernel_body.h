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
//   LeastKey          the first least of keys met four at a time:
//                     startLeast(); trackLeast(least, v, k) meets the lanes
//                     of v as keys k .. k + 3 (k ascending from call to
//                     call); leastIndex(least) is the first k of least key
//   selectBelow(key, groups, bound, skip, table, stride, keys, rows)
//                     for k = 0 .. 4 groups - 1 but skip, in order, with
//                     key[k] < bound: appends key[k] to keys and
//                     table + stride k to rows; returns the count (may write
//                     three entries past it)
//   rounded(v)        every lane rounded to single precision (and widened back)
//   store(p, v)       the four doubles to p (32-byte aligned)
//   storeRounded(p, v) the four lanes rounded to single precision, to p
//   transposeBlock(p, n, rows, columns, q)
//                     q[n r + i] = p[n i + r] for i < rows, r < columns
//                     (both at most 4): a block of a float table of row
//                     length n, transposed
//   summarise(inputs, count) the MagnitudeSummary of inputs 0 .. count-1
//                     (summariseRange)
//   scaleAndMeasure(message, entries, mean, magnitudes)
//                     message[i] = kMessageScale * (message[i] - mean) in
//                     single precision, and the magnitudes of the result
//                     (measureMessage) to magnitudes[0 .. 1]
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
// kept out of every minimum over labels (+inf: node kernel kUpLeft, the keys
// and column minima of the pruned search), or, in the two-stage tables, lie
// in rows and columns >= N that the minima never run over.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <type_traits>

#include "canonical/accelerated_message_kernels.h"
#include "canonical/canonical_edge_message.h"
#include "canonical/message_normalisation.h"
#include "core/smoothness.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

// The nine float inputs that enter the candidate sums of an edge message (the
// corrections are applied to the rounded minimum, identically on both paths):
// the six of N floats, measured per update, then the three N x N messages,
// whose magnitudes are kept beside them (EdgeMessageMagnitudes).
constexpr int kSummedInputs = 9;
constexpr int kMeasuredInputs = 6;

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

// Adds the kept magnitudes (kMagnitudeFloats each) of the three N x N inputs
// to a summary of the other six: the summary of all nine, as summarise would
// make it (a largest or smallest magnitude does not depend on the order in
// which the values are met).
inline void addKeptMagnitudes(const EdgeMessageMagnitudes& kept, MagnitudeSummary& summary) {
  const float* messages[] = {kept.oppositeMsg, kept.sideMsgA, kept.sideMsgB};
  for (int i = 0; i < kSummedInputs - kMeasuredInputs; ++i) {
    const float largest = messages[i][0];
    const float smallestNonzero = messages[i][1];
    summary.largest[kMeasuredInputs + i] = largest;
    if (!(largest <= std::numeric_limits<float>::max())) summary.finite = false;
    if (smallestNonzero > 0.0f && smallestNonzero < summary.smallestNonzero) {
      summary.smallestNonzero = smallestNonzero;
    }
  }
}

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
                                                    const EdgeMessageMagnitudes& magnitudes,
                                                    const ClusterSmoothness& smoothness,
                                                    TwoStageScratch& scratch,
                                                    TwoStageSearch search);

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
// entry first = 0, 4 kMost, 8 kMost, .., Groups::value groups of four entries
// each, kMost in every chunk but the last, which covers the rest (entries up
// to count rounded up to 4). A chunk's running minima stay in registers.
template <int kGroups, class Run>
void runLastChunk(int groups, int first, Run& run) {
  if constexpr (kGroups > 0) {
    if (groups == kGroups) {
      run(first, std::integral_constant<int, kGroups>{});
    } else {
      runLastChunk<kGroups - 1>(groups, first, run);
    }
  }
}

template <int kMost, class Run>
void forEachChunk(int count, Run run) {
  const int groups = (count + kLanes - 1) / kLanes;
  int g = 0;
  for (; g + kMost <= groups; g += kMost) run(kLanes * g, std::integral_constant<int, kMost>{});
  runLastChunk<kMost - 1>(groups - g, kLanes * g, run);
}

// Groups of four lanes in a chunk of the node kernel and of the two-stage
// minimum: as many running minima as the sixteen vector registers hold
// beside the operands.
constexpr int kNodeChunkGroups = 4;
constexpr int kRowChunkGroups = 8;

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
    forEachChunk<kNodeChunkGroups>(N, [&](int first, auto groups) {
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
// each edge's own table), so no sum is -0 (a sum of exact values starting
// at +0 is -0 only when every term is):
//   pair[R x' + y']   = P(x', y')
//   sideBT[R y' + y]  = Z(y, y')     (y runs fastest)
//   pairColumnMinima[y']  = min_x' P(x', y')   (+inf for y' >= N)
//   sideBColumnMinima[y]  = min_y' Z(y, y')    (+inf for y >= N)
// over x', y' < N. Rows < N are written over all R columns; rows N .. R-1
// keep the zeros of the scratch's allocation and are never read.
template <MessageDirection D, class Lanes, int kLabels>
void fillTwoStageTables(const EdgeMessageInputs& in, const ClusterSmoothness& smoothness,
                        const TwoStageScratch& t) {
  using L = Lanes;
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const int N = labelCountOf<kLabels>(smoothness.opposite);
  const int stride = tableStrideOf<kLabels>(t);
  // Every pointer in a local: a vector store may alias anything, so a member
  // read after one would be read again.
  double* farA = t.farA();
  double* farB = t.farB();
  double* correctionB = t.correctionB();
  double* pair = t.pair();
  double* sideBT = t.sideBT();
  double* pairMinima = t.pairColumnMinima();
  double* sideBMinima = t.sideBColumnMinima();
  // The three tables have the same N and so the same row stride.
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
  // One of the side messages is read across its rows: sideMsgA for
  // kDownRight (U(x, x') at N x' + x), sideMsgB for kUpLeft (Z(y, y') at
  // N y + y'). It is transposed first, four by four rows, so that every
  // table is filled from rows read in order.
  const float* across = D == MessageDirection::kDownRight ? in.sideMsgA : in.sideMsgB;
  float* transposed = t.transposedMessage();  // across[N b + a] at N a + b
  forEachGroup(N, [&](int a, int m) {
    forEachGroup(N, [&](int b, int n) {
      L::transposeBlock(across + N * b + a, N, n, m, transposed + N * a + b);
    });
  });
  const float* sideMsgB = D == MessageDirection::kUpLeft ? transposed : in.sideMsgB;
  forEachGroup(N, [&](int c, int) {
    L::store(pairMinima + c, L::broadcast(kInfinity));
    L::store(sideBMinima + c, L::broadcast(kInfinity));
  });
  for (int hi = 0; hi < N; ++hi) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(termsStride) * hi;
    forEachGroup(N, [&](int c, int n) {
      const int i = N * hi + c;  // in the inputs
      const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(stride) * hi + c;  // in the tables
      const auto p = L::add(L::add(L::load(termsO + row + c), readLanes<L>(in.oppositeMsg + i, 1, n)),
                            L::load(farB + c));
      L::store(pair + j, p);
      L::store(pairMinima + c, L::min(L::load(pairMinima + c), p));
      // Row y' = hi of Z over y = c .. c + 3.
      const auto z = L::add(L::load(termsB + row + c), readLanes<L>(sideMsgB + i, 1, n));
      L::store(sideBT + j, z);
      L::store(sideBMinima + c, L::min(L::load(sideBMinima + c), z));
    });
  }
  for (int k = N; k < stride; ++k) pairMinima[k] = sideBMinima[k] = kInfinity;
}

// Row x of U, the keys of stage 1: keys[x'] = U(x, x') for x' < N, +inf
// after (sideMsgA at pairTableIndex<D>(x, x', N), read from the transposed
// copy for kDownRight). With kFirstLeast, returns the first x' of least key
// (LeastKey); else 0.
template <MessageDirection D, class Lanes, int kLabels, bool kFirstLeast>
int firstStageKeys(const EdgeMessageInputs& in, const ClusterSmoothness& smoothness,
                   const TwoStageScratch& t, int x, double* keys) {
  using L = Lanes;
  typename L::LeastKey least = L::startLeast();
  const int N = labelCountOf<kLabels>(smoothness.opposite);
  const int stride = tableStrideOf<kLabels>(t);
  const double* terms = smoothness.sideA.rowInDouble(x);
  const double* farA = t.farA();
  const float* sideMsgA =
      (D == MessageDirection::kDownRight ? t.transposedMessage() : in.sideMsgA) + N * x;
  forEachGroup(N, [&](int c, int n) {
    const auto u =
        L::add(L::add(L::load(terms + c), L::load(farA + c)), readLanes<L>(sideMsgA + c, 1, n));
    L::store(keys + c, u);
    if (kFirstLeast && n == kLanes) L::trackLeast(least, u, c);
  });
  for (int k = N; k < stride; ++k) keys[k] = std::numeric_limits<double>::infinity();
  if (!kFirstLeast) return 0;
  // A last group of fewer than four keys, with its +inf padding.
  if (N % kLanes != 0) L::trackLeast(least, L::load(keys + N / kLanes * kLanes), N / kLanes * kLanes);
  return L::leastIndex(least);
}

// The first step of the normalisation of an edge message (message_normalisation.h):
// the sum of its entries in index order, each addition rounded to single
// precision. It is a chain of N^2 dependent additions; advanced one addition
// at a time from inside the two-stage search (step), over the rows already
// written, it runs beside the search instead of after it.
struct RunningSum {
  const float* next;   // the entry to add next
  const float* ready;  // the end of the rows written so far
  float value = 0.0f;

  void step() {
    if (next < ready) value = value + *next++;
  }
  void addUpTo(const float* end) {
    while (next < end) value = value + *next++;
  }
};

// The least of the lanes l < 4 groups of values(l) (four lanes at a time,
// over four running minima; a minimum of exact values does not depend on the
// order).
template <class L, class Values>
double leastOfRow(int groups, Values values) {
  using Vec = typename L::Vec;
  const Vec infinity = L::broadcast(std::numeric_limits<double>::infinity());
  Vec least0 = infinity, least1 = infinity, least2 = infinity, least3 = infinity;
  int g = 0;
  for (; g + 4 <= groups; g += 4) {
    least0 = L::min(least0, values(kLanes * g));
    least1 = L::min(least1, values(kLanes * (g + 1)));
    least2 = L::min(least2, values(kLanes * (g + 2)));
    least3 = L::min(least3, values(kLanes * (g + 3)));
  }
  for (; g < groups; ++g) least0 = L::min(least0, values(kLanes * g));
  return L::lowest(L::min(L::min(least0, least1), L::min(least2, least3)));
}

// The pruned search of one row of a stage of the two-stage minimum:
//   least(l) = min over k < N of key[k] + table[R k + l],   every lane l < R,
// with key[k] = +inf for k >= N, and lower[l] <= table[R k + l] for every
// k < N and l < N, lower[l] = +inf for l >= N (the column minima). In the
// two stages the key is U(x, .) over the rows x' of P, then T(x, .) over the
// rows y' of Z.
//
// The search visits first the row k0 of least key, then only the rows whose
// key is below
//   theta = max over l of (key[k0] + table[R k0 + l]) - lower[l].
// A row k with key[k] >= theta adds, in every lane l,
//   key[k] + table[R k + l] >= key[k] + lower[l] >= theta + lower[l]
//                           >= key[k0] + table[R k0 + l] >= least(l)
// so it cannot lower a minimum, and leaving it out changes no minimum. Each of
// these quantities is exact: every key and table entry is an exact sum of
// distinct summands of one candidate (U, P, T or Z), each sum above adds each
// summand at most once, and a difference of two such sums is a multiple of
// 2^q below 2^(q + 53) (both are below 2^(q + 52), see the kernel's
// exactness test). So the comparisons are those of the exact values. Only
// the least value is kept, not where it was found, and equal values have
// equal bits (no sum is -0, see the tables), so no tie rule is involved and
// the minima are those of the exhaustive search.
//
// planRowSearch finds k0 (given) and theta and lists the rows to visit;
// runRowSearch then hands the minima to finish(first, least), a chunk of
// lanes at a time (least[g] holds lanes first + 4 g .. first + 4 g + 3),
// advancing sum once per row visited in each chunk.

// The rows a search visits after its first: their keys and where their
// table rows start (selectBelow writes up to three entries past count).
struct RowVisits {
  int count = 0;
  double key[kMaxLabelCount + kLanes];
  const double* row[kMaxLabelCount + kLanes];
};

// The minima of one chunk of kGroups groups of lanes of a row: least[g] =
// min(u0 + row0[4 g + lane], the same over the visited rows, each read from
// its row at `first`); sum advances once per row. Its state in locals:
// nothing the loop reads can be changed by a store of the loop.
template <class L, int kGroups>
__attribute__((always_inline)) inline void visitRows(int first, const RowVisits& visits,
                                                     typename L::Vec u0, const double* row0,
                                                     RunningSum& sum, typename L::Vec* least) {
  for (int g = 0; g < kGroups; ++g) least[g] = L::add(u0, L::load(row0 + kLanes * g));
  RunningSum running = sum;
  const double* keys = visits.key;
  const double* const* rows = visits.row;
  for (int i = 0, count = visits.count; i < count; ++i) {
    const auto u = L::broadcast(keys[i]);
    const double* row = rows[i] + first;
    for (int g = 0; g < kGroups; ++g) {
      least[g] = L::min(least[g], L::add(u, L::load(row + kLanes * g)));
    }
    running.step();
  }
  sum = running;
}

// The search of one row, planned: its first row, and the rows it visits
// after it.
struct RowSearch {
  double firstKey;
  const double* firstRow;
  RowVisits visits;
};

// k0: the first row of least key (+inf keys never are, every row < N has a
// finite one), found where the keys were made (LeastKey).
template <class Lanes, int kLabels>
void planRowSearch(const double* key, int k0, const double* table, const double* lower,
                   const TwoStageScratch& t, RowSearch& plan) {
  using L = Lanes;
  using Vec = typename Lanes::Vec;
  const int stride = tableStrideOf<kLabels>(t);
  const int groups = stride / kLanes;
  const Vec u0 = L::broadcast(key[k0]);
  const double* row0 = table + static_cast<std::ptrdiff_t>(stride) * k0;
  // theta = max_l (u0 + row0[l] - lower[l]) = -min_l (lower[l] - (u0 + row0[l])),
  // the differences exact in either order.
  const double theta = -leastOfRow<L>(groups, [&](int l) {
    return L::sub(L::load(lower + l), L::add(u0, L::load(row0 + l)));
  });
  plan.firstKey = key[k0];
  plan.firstRow = row0;
  RowVisits& visits = plan.visits;
  visits.count = L::selectBelow(key, groups, theta, k0, table, stride, visits.key, visits.row);
}

template <class Lanes, int kLabels, class Finish>
void runRowSearch(const RowSearch& plan, const TwoStageScratch& t, RunningSum& sum,
                  Finish finish) {
  using L = Lanes;
  const typename L::Vec u0 = L::broadcast(plan.firstKey);
  forEachChunk<kRowChunkGroups>(tableStrideOf<kLabels>(t), [&](int first, auto chunkGroups) {
    constexpr int kGroups = decltype(chunkGroups)::value;
    typename L::Vec least[kGroups];
    visitRows<L, kGroups>(first, plan.visits, u0, plan.firstRow + first, sum, least);
    finish(first, least);
  });
}

// Runs the searches of rows 0 .. rows-1 (plan(i, p) plans row i into p,
// search(p, i) runs it), each planned before the search of the row before
// it: a plan is a chain of dependent steps, whose waits then overlap that
// search.
template <class Plan, class Search>
void pipelineRowSearches(int rows, RowSearch (&plans)[2], Plan plan, Search search) {
  if (rows <= 0) return;
  plan(0, plans[0]);
  for (int i = 0; i < rows; ++i) {
    if (i + 1 < rows) plan(i + 1, plans[(i + 1) % 2]);
    search(plans[i % 2], i);
  }
}

// The exhaustive search for two rows r = 0, 1 over kGroups groups of lanes:
// least_r[g] = min over k < count of (a_r(k) + table[stride k + kLanes g +
// lane]), from +infinity; sum, where given, advances once per row k.
template <class L, int kGroups, class RowA0, class RowA1>
__attribute__((always_inline)) inline void minPlusTwoRows(int count, RowA0 a0, RowA1 a1,
                                                          const double* table, int stride,
                                                          RunningSum* sum,
                                                          typename L::Vec* least0,
                                                          typename L::Vec* least1) {
  using Vec = typename L::Vec;
  const Vec infinity = L::broadcast(std::numeric_limits<double>::infinity());
  for (int g = 0; g < kGroups; ++g) least0[g] = least1[g] = infinity;
  const auto visitAll = [&](auto step) {
    for (int k = 0; k < count; ++k) {
      const Vec u0 = L::broadcast(a0(k));
      const Vec u1 = L::broadcast(a1(k));
      for (int g = 0; g < kGroups; ++g) {
        const Vec p = L::load(table + static_cast<std::ptrdiff_t>(stride) * k + kLanes * g);
        least0[g] = L::min(least0[g], L::add(u0, p));
        least1[g] = L::min(least1[g], L::add(u1, p));
      }
      step();
    }
  };
  if (sum == nullptr) {
    visitAll([] {});
  } else {
    RunningSum running = *sum;
    visitAll([&running] { running.step(); });
    *sum = running;
  }
}

// out[N x + y] for the lanes of one chunk of row x: (M(x, y) rounded -
// correctionA[x]) - correctionB[y], rounded, in the order of the reference
// kernel.
template <class L, std::size_t kGroups>
inline void storeMessageRow(float* outRow, int N, int first, const typename L::Vec (&least)[kGroups],
                            typename L::Vec correctionA, const double* correctionB) {
  for (std::size_t g = 0; g < kGroups; ++g) {
    const int y = first + kLanes * static_cast<int>(g);
    storeRoundedLanes<L>(
        outRow + y, L::sub(L::sub(L::rounded(least[g]), correctionA), L::load(correctionB + y)),
        N - y);
  }
}

// The two-stage minimum (accelerated_message_kernels.h), after the tables:
//   stage 1: T(x, y') = min_x' U(x, x') + P(x', y')            (y' < R)
//   stage 2: M(x, y)  = min_y' T(x, y') + Z(y, y'), y' < N     (y < R)
// then out (storeMessageRow). Returns the sum of the entries of out
// (RunningSum), taken while the rows are searched.
//
// Exhaustive: two rows x at a time (the second one past the last label when
// N is odd: computed from the tables' padding, not stored), stage 1 then
// stage 2 of the pair, every row of each table.
template <MessageDirection D, class Lanes, int kLabels>
float exhaustiveTwoStage(const EdgeMessageInputs& in, const ClusterSmoothness& smoothness,
                         const TwoStageScratch& t) {
  using L = Lanes;
  using Vec = typename Lanes::Vec;
  const int N = labelCountOf<kLabels>(smoothness.opposite);
  const int stride = tableStrideOf<kLabels>(t);
  double* keys0 = t.sideARows();   // U(x, x')
  double* keys1 = keys0 + stride;  // U(x + 1, x'); U(x, x') again where x + 1 == N
  const double* pair = t.pair();
  const double* sideBT = t.sideBT();
  const double* correctionB = t.correctionB();
  double* stage0 = t.firstStageRows();  // T(x, y')
  double* stage1 = stage0 + stride;     // T(x + 1, y')
  const float* correctionA = in.correctionA;
  float* out = in.out;
  RunningSum sum{out, out};
  for (int x = 0; x < N; x += 2) {
    const bool second = x + 1 < N;
    firstStageKeys<D, Lanes, kLabels, false>(in, smoothness, t, x, keys0);
    firstStageKeys<D, Lanes, kLabels, false>(in, smoothness, t, second ? x + 1 : x, keys1);
    forEachChunk<kNodeChunkGroups>(N, [&](int first, auto groups) {
      constexpr int kGroups = decltype(groups)::value;
      Vec least0[kGroups];
      Vec least1[kGroups];
      minPlusTwoRows<L, kGroups>(
          N, [&](int xp) { return keys0[xp]; }, [&](int xp) { return keys1[xp]; }, pair + first,
          stride, first == 0 ? &sum : nullptr, least0, least1);
      for (int g = 0; g < kGroups; ++g) {
        L::store(stage0 + first + kLanes * g, least0[g]);
        L::store(stage1 + first + kLanes * g, least1[g]);
      }
    });
    float* outRow0 = out + N * x;
    float* outRow1 = outRow0 + N;
    const Vec correction0 = L::broadcast(correctionA[x]);
    const Vec correction1 = L::broadcast(second ? correctionA[x + 1] : 0.0f);
    forEachChunk<kNodeChunkGroups>(N, [&](int first, auto groups) {
      constexpr int kGroups = decltype(groups)::value;
      Vec least0[kGroups];
      Vec least1[kGroups];
      minPlusTwoRows<L, kGroups>(
          N, [&](int yp) { return stage0[yp]; }, [&](int yp) { return stage1[yp]; },
          sideBT + first, stride, first == 0 ? &sum : nullptr, least0, least1);
      storeMessageRow<L>(outRow0, N, first, least0, correction0, correctionB);
      if (second) storeMessageRow<L>(outRow1, N, first, least1, correction1, correctionB);
    });
    sum.ready = second ? outRow1 + N : outRow0 + N;
  }
  sum.addUpTo(out + N * N);
  return sum.value;
}

// Pruned (planRowSearch), one row x at a time, in blocks of kTwoStageRows
// rows: stage 1 for the block's rows, then stage 2 for them, so that each
// stage works on one table. The first row of each search is the first least
// key, tracked as the keys are made: U(x, .) in firstStageKeys, T(x, .) as
// stage 1 stores it.
template <MessageDirection D, class Lanes, int kLabels>
float prunedTwoStage(const EdgeMessageInputs& in, const ClusterSmoothness& smoothness,
                     const TwoStageScratch& t) {
  using L = Lanes;
  const int N = labelCountOf<kLabels>(smoothness.opposite);
  const int stride = tableStrideOf<kLabels>(t);
  double* keyRows = t.sideARows();  // U(x, x') of the rows planned and searched
  const double* pair = t.pair();
  const double* sideBT = t.sideBT();
  const double* correctionB = t.correctionB();
  const double* pairMinima = t.pairColumnMinima();
  const double* sideBMinima = t.sideBColumnMinima();
  double* firstStage = t.firstStageRows();  // T(x0 + i, y') at R i + y'
  const float* correctionA = in.correctionA;
  float* out = in.out;
  RunningSum sum{out, out};
  RowSearch plans[2];
  int secondStageFirst[kTwoStageRows];  // per row of T: the first y' of least T(x, y')
  for (int x0 = 0; x0 < N; x0 += kTwoStageRows) {
    const int rows = std::min(kTwoStageRows, N - x0);
    pipelineRowSearches(
        rows, plans,
        [&](int i, RowSearch& plan) {
          double* keys = keyRows + static_cast<std::ptrdiff_t>(stride) * (i % 2);
          const int k0 = firstStageKeys<D, Lanes, kLabels, true>(in, smoothness, t, x0 + i, keys);
          planRowSearch<L, kLabels>(keys, k0, pair, pairMinima, t, plan);
        },
        [&](const RowSearch& plan, int i) {
          double* stageRow = firstStage + static_cast<std::ptrdiff_t>(stride) * i;
          typename L::LeastKey least = L::startLeast();
          runRowSearch<L, kLabels>(plan, t, sum, [&](int first, const auto& rowLeast) {
            for (std::size_t g = 0; g < std::size(rowLeast); ++g) {
              const int y = first + kLanes * static_cast<int>(g);
              L::store(stageRow + y, rowLeast[g]);
              if (y + kLanes <= N) L::trackLeast(least, rowLeast[g], y);
            }
          });
          for (int k = N; k < stride; ++k) stageRow[k] = std::numeric_limits<double>::infinity();
          if (N % kLanes != 0) {
            const int y = N / kLanes * kLanes;
            L::trackLeast(least, L::load(stageRow + y), y);
          }
          secondStageFirst[i] = L::leastIndex(least);
        });
    pipelineRowSearches(
        rows, plans,
        [&](int i, RowSearch& plan) {
          planRowSearch<L, kLabels>(firstStage + static_cast<std::ptrdiff_t>(stride) * i,
                                    secondStageFirst[i], sideBT, sideBMinima, t, plan);
        },
        [&](const RowSearch& plan, int i) {
          const int x = x0 + i;
          float* outRow = out + N * x;
          sum.ready = outRow;
          const auto correction = L::broadcast(correctionA[x]);
          runRowSearch<L, kLabels>(plan, t, sum, [&](int first, const auto& least) {
            storeMessageRow<L>(outRow, N, first, least, correction, correctionB);
          });
        });
  }
  sum.addUpTo(out + N * N);
  return sum.value;
}

// The two-stage minimum of the search asked for (TwoStageSearch::kFastest:
// pruned from kPrunedFromLabels labels on, where it pays for its per-row
// work).
template <MessageDirection D, class Lanes, int kLabels>
float twoStageOf(const EdgeMessageInputs& in, const ClusterSmoothness& smoothness,
                 const TwoStageScratch& t, TwoStageSearch search) {
  const int N = labelCountOf<kLabels>(smoothness.opposite);
  if (search == TwoStageSearch::kFastest) {
    search = N >= kPrunedFromLabels ? TwoStageSearch::kPruned : TwoStageSearch::kExhaustive;
  }
  fillTwoStageTables<D, Lanes, kLabels>(in, smoothness, t);
  return search == TwoStageSearch::kPruned
             ? prunedTwoStage<D, Lanes, kLabels>(in, smoothness, t)
             : exhaustiveTwoStage<D, Lanes, kLabels>(in, smoothness, t);
}

// The edge kernel: the two-stage minimum where the inputs make it exact,
// the reference kernel elsewhere; then the normalisation, and the
// magnitudes of the new message.
template <MessageDirection D, class Lanes, int kLabels>
EdgeMessagePath edgeMessageOf(const EdgeMessageInputs& in, const EdgeMessageMagnitudes& magnitudes,
                              const ClusterSmoothness& smoothness, TwoStageScratch& scratch,
                              TwoStageSearch search) {
  const int N = labelCountOf<kLabels>(smoothness.opposite);
  const int entries = N * N;
  const SummedInputs inputs = summedInputsOf(in, N);
  MagnitudeSummary summary = Lanes::summarise(inputs, kMeasuredInputs);
  addKeptMagnitudes(magnitudes, summary);
  if (!twoStageIsExact(inputs, summary, smoothness)) {
    canonicalEdgeMessage<D>(in, smoothness);
    measureMessage(in.out, entries, magnitudes.out);
    return EdgeMessagePath::kReference;
  }
  const float sum = twoStageOf<D, Lanes, kLabels>(in, smoothness, scratch, search);
  // normalizeCanonicalMessageInSingle, its sum taken above.
  const float mean = sum / static_cast<float>(entries);
  Lanes::scaleAndMeasure(in.out, entries, mean, magnitudes.out);
  return EdgeMessagePath::kTwoStage;
}

template <MessageDirection D, class Lanes>
EdgeMessagePath edgeMessageBody(const EdgeMessageInputs& in,
                                const EdgeMessageMagnitudes& magnitudes,
                                const ClusterSmoothness& smoothness, TwoStageScratch& scratch,
                                TwoStageSearch search) {
  return withLabelCount(smoothness.labels(), [&](auto labels) {
    return edgeMessageOf<D, Lanes, decltype(labels)::value>(in, magnitudes, smoothness, scratch,
                                                            search);
  });
}

}  // namespace
}  // namespace kestrel::detail
