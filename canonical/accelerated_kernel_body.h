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
//   summarise(inputs) the MagnitudeSummary of the inputs, as summariseScalar
// Both policies give the same bits: the operations are exact or correctly
// rounded, lane by lane, in the same order.
#pragma once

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

// True when every double-precision sum of the inputs (and of the three
// smoothness terms) is exact, whatever its order (accelerated_message_kernels.cpp).
bool twoStageIsExact(const SummedInputs& inputs, const MagnitudeSummary& summary);

// The AVX2 instantiations (accelerated_message_kernels_avx2.cpp), compiled
// only where STEREO_AVX2_KERNELS is defined and called only when
// selectedKernelPolicy() is KernelPolicy::kAvx2 (core/kernel_dispatch.h).
template <MessageDirection D>
void acceleratedCanonicalNodeMessageAvx2(const NodeMessageInputs& in);
template <MessageDirection D>
EdgeMessagePath acceleratedCanonicalEdgeMessageAvx2(const EdgeMessageInputs& in);

namespace {

inline SummedInputs summedInputsOf(const EdgeMessageInputs& in) {
  return {{in.costFarA, in.costFarB, in.intoFarA1, in.intoFarA2, in.intoFarB1, in.intoFarB2,
           in.oppositeMsg, in.sideMsgA, in.sideMsgB},
          {kLabelCount, kLabelCount, kLabelCount, kLabelCount, kLabelCount, kLabelCount,
           kPairCount, kPairCount, kPairCount}};
}

// out[l] = min_k ((h[k] + S(l, k)) + clusterMsgA[i]) + clusterMsgB[i],
// i = pairTableIndex<D>(l, k), h[k] = ((cost[k] + inA[k]) + inB[k]) + inC[k];
// all in double, one rounding per entry; then out is normalised.
template <MessageDirection D, class Lanes>
void nodeMessageBody(const NodeMessageInputs& in) {
  using L = Lanes;
  using Vec = typename Lanes::Vec;
  const double* S = defaultSmoothness().dataInDouble();
  float* out = in.out;
  alignas(32) double h[kLabelCount];
  for (int c = 0; c < kLabelCount; c += 4) {
    L::store(h + c, L::add(L::add(L::add(L::widen(in.senderCost + c), L::widen(in.inA + c)),
                                  L::widen(in.inB + c)),
                           L::widen(in.inC + c)));
  }
  if (D == MessageDirection::kDownRight) {
    // i = 16 k + l: row k of the cluster tables runs over the receiving labels.
    Vec least[4];
    for (int k = 0; k < kLabelCount; ++k) {
      const Vec hk = L::broadcast(h[k]);
      for (int c = 0; c < 4; ++c) {
        const int i = kLabelCount * k + 4 * c;
        const Vec candidate =
            L::add(L::add(L::add(hk, L::load(S + i)), L::widen(in.clusterMsgA + i)),
                   L::widen(in.clusterMsgB + i));
        least[c] = k == 0 ? candidate : L::min(least[c], candidate);
      }
    }
    for (int c = 0; c < 4; ++c) L::storeRounded(out + 4 * c, least[c]);
  } else {
    // i = 16 l + k: row l of the cluster tables runs over the sender labels.
    for (int l = 0; l < kLabelCount; ++l) {
      Vec candidate[4];
      for (int c = 0; c < 4; ++c) {
        const int i = kLabelCount * l + 4 * c;
        candidate[c] = L::add(L::add(L::add(L::load(h + 4 * c), L::load(S + i)),
                                     L::widen(in.clusterMsgA + i)),
                              L::widen(in.clusterMsgB + i));
      }
      const Vec least =
          L::min(L::min(candidate[0], candidate[1]), L::min(candidate[2], candidate[3]));
      out[l] = static_cast<float>(L::lowest(least));
    }
  }
  normalizeCanonicalNodeMessageInSingle(out);
}

// The three tables of the two-stage minimum, all exact sums in double:
//   sideA[pairTableIndex<D>(x, x')] = U(x, x')    (the layout of sideMsgA)
//   pair[16 x' + y']                = P(x', y')
//   sideBT[16 y' + y]               = Z(y, y')    (transposed: y runs fastest)
// Each sum starts with its smoothness term (+0 or more), so no sum is -0.
struct TwoStageTables {
  alignas(32) double sideA[kPairCount];
  alignas(32) double pair[kPairCount];
  alignas(32) double sideBT[kPairCount];
  alignas(32) double rowMin[kPairCount];  // T(x, y') at 16 x + y'
};

// The two-stage minimum, two rows x at a time; out[16 x + y] = (M(x, y)
// rounded - correctionA[x]) - correctionB[y], rounded, in the order of the
// reference kernel.
template <MessageDirection D, class Lanes>
void twoStageBody(const EdgeMessageInputs& in) {
  using L = Lanes;
  using Vec = typename Lanes::Vec;
  const double* S = defaultSmoothness().dataInDouble();
  alignas(32) double farA[kLabelCount];
  alignas(32) double farB[kLabelCount];
  for (int c = 0; c < kLabelCount; c += 4) {
    L::store(farA + c, L::add(L::add(L::widen(in.costFarA + c), L::widen(in.intoFarA1 + c)),
                              L::widen(in.intoFarA2 + c)));
    L::store(farB + c, L::add(L::add(L::widen(in.costFarB + c), L::widen(in.intoFarB1 + c)),
                              L::widen(in.intoFarB2 + c)));
  }
  TwoStageTables t;
  for (int hi = 0; hi < kLabelCount; ++hi) {
    for (int c = 0; c < kLabelCount; c += 4) {
      const int i = kLabelCount * hi + c;
      const Vec s = L::load(S + i);
      const Vec far =
          D == MessageDirection::kDownRight ? L::broadcast(farA[hi]) : L::load(farA + c);
      L::store(t.sideA + i, L::add(L::add(s, far), L::widen(in.sideMsgA + i)));
      L::store(t.pair + i, L::add(L::add(s, L::widen(in.oppositeMsg + i)), L::load(farB + c)));
      // Row y' = hi of Z, over y = c .. c + 3: entries pairTableIndex<D>(y, y').
      const Vec side = D == MessageDirection::kDownRight
                           ? L::widen(in.sideMsgB + i)
                           : L::column(in.sideMsgB + kLabelCount * c + hi, kLabelCount);
      L::store(t.sideBT + i, L::add(s, side));
    }
  }

  // Stage 1: T(x, y') = min_x' U(x, x') + P(x', y').
  for (int x = 0; x < kLabelCount; x += 2) {
    Vec least0[4];
    Vec least1[4];
    for (int xp = 0; xp < kLabelCount; ++xp) {
      const Vec u0 = L::broadcast(t.sideA[pairTableIndex<D>(x, xp)]);
      const Vec u1 = L::broadcast(t.sideA[pairTableIndex<D>(x + 1, xp)]);
      for (int c = 0; c < 4; ++c) {
        const Vec p = L::load(t.pair + kLabelCount * xp + 4 * c);
        const Vec v0 = L::add(u0, p);
        const Vec v1 = L::add(u1, p);
        least0[c] = xp == 0 ? v0 : L::min(least0[c], v0);
        least1[c] = xp == 0 ? v1 : L::min(least1[c], v1);
      }
    }
    for (int c = 0; c < 4; ++c) {
      L::store(t.rowMin + kLabelCount * x + 4 * c, least0[c]);
      L::store(t.rowMin + kLabelCount * (x + 1) + 4 * c, least1[c]);
    }
  }

  // Stage 2: M(x, y) = min_y' T(x, y') + Z(y, y'); then round, subtract the
  // corrections and round again.
  Vec correctionsB[4];
  for (int c = 0; c < 4; ++c) correctionsB[c] = L::widen(in.correctionB + 4 * c);
  for (int x = 0; x < kLabelCount; x += 2) {
    Vec least0[4];
    Vec least1[4];
    for (int yp = 0; yp < kLabelCount; ++yp) {
      const Vec t0 = L::broadcast(t.rowMin[kLabelCount * x + yp]);
      const Vec t1 = L::broadcast(t.rowMin[kLabelCount * (x + 1) + yp]);
      for (int c = 0; c < 4; ++c) {
        const Vec z = L::load(t.sideBT + kLabelCount * yp + 4 * c);
        const Vec v0 = L::add(t0, z);
        const Vec v1 = L::add(t1, z);
        least0[c] = yp == 0 ? v0 : L::min(least0[c], v0);
        least1[c] = yp == 0 ? v1 : L::min(least1[c], v1);
      }
    }
    const Vec correction0 = L::broadcast(in.correctionA[x]);
    const Vec correction1 = L::broadcast(in.correctionA[x + 1]);
    for (int c = 0; c < 4; ++c) {
      L::storeRounded(in.out + kLabelCount * x + 4 * c,
                      L::sub(L::sub(L::rounded(least0[c]), correction0), correctionsB[c]));
      L::storeRounded(in.out + kLabelCount * (x + 1) + 4 * c,
                      L::sub(L::sub(L::rounded(least1[c]), correction1), correctionsB[c]));
    }
  }
}

// The edge kernel: the two-stage minimum where the inputs make it exact,
// the reference kernel elsewhere; then the normalisation.
template <MessageDirection D, class Lanes>
EdgeMessagePath edgeMessageBody(const EdgeMessageInputs& in) {
  const SummedInputs inputs = summedInputsOf(in);
  if (!twoStageIsExact(inputs, Lanes::summarise(inputs))) {
    canonicalEdgeMessage<D>(in);
    return EdgeMessagePath::kReference;
  }
  twoStageBody<D, Lanes>(in);
  normalizeCanonicalEdgeMessageInSingle(in.out);
  return EdgeMessagePath::kTwoStage;
}

}  // namespace
}  // namespace kestrel::detail
