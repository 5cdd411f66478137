#include "canonical/accelerated_edge_message.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "canonical/canonical_edge_message.h"
#include "canonical/message_normalisation.h"
#include "core/kernel_dispatch.h"
#include "core/smoothness.h"

#if defined(STEREO_AVX2_KERNELS)
#include <immintrin.h>
#endif

namespace kestrel::detail {
namespace {

// The nine float inputs that enter the candidate sums (the corrections are
// applied to the rounded minimum, identically on both paths).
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

// Exponent of the lowest set bit of a nonzero finite float: v is an odd
// multiple of 2^result.
int lowestSetBitExponent(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biasedExponent = static_cast<int>((bits >> 23) & 0xFFu);
  uint32_t significand = bits & 0x7FFFFFu;
  if (biasedExponent == 0) return -149 + __builtin_ctz(significand);  // subnormal
  significand |= 0x800000u;
  return biasedExponent - 150 + __builtin_ctz(significand);
}

// True when every double-precision sum of the inputs (and of the three
// smoothness terms, whole numbers) is exact, whatever its order.
// First a bound from the smallest magnitude (a nonzero float is a multiple of
// its unit in the last place, 2^(ilogb - 23)); only where that does not
// suffice, the exact lowest set bit of every input.
bool twoStageIsExact(const SummedInputs& inputs, const MagnitudeSummary& summary) {
  if (!summary.finite) return false;
  double bound = 3.0 * kSmoothness.largest();
  for (int i = 0; i < kSummedInputs; ++i) bound += summary.largest[i];
  if (summary.smallestNonzero == std::numeric_limits<float>::infinity()) return true;
  // The smoothness terms are whole numbers, so q never exceeds 0. The factor
  // 2^52 instead of 2^53 leaves room for the rounding of bound itself.
  int q = std::min(std::ilogb(summary.smallestNonzero) - 23, 0);
  if (bound < std::ldexp(1.0, q + 52)) return true;
  q = 0;
  for (int i = 0; i < kSummedInputs; ++i) {
    for (int k = 0; k < inputs.sizes[i]; ++k) {
      const float v = inputs.values[i][k];
      if (v != 0.0f) q = std::min(q, lowestSetBitExponent(v));
    }
  }
  return bound < std::ldexp(1.0, q + 52);
}

MagnitudeSummary summariseScalar(const SummedInputs& inputs) {
  MagnitudeSummary summary;
  summary.smallestNonzero = std::numeric_limits<float>::infinity();
  summary.finite = true;
  for (int i = 0; i < kSummedInputs; ++i) {
    float largest = 0.0f;
    for (int k = 0; k < inputs.sizes[i]; ++k) {
      const float magnitude = std::fabs(inputs.values[i][k]);
      if (!(magnitude <= std::numeric_limits<float>::max())) summary.finite = false;
      if (magnitude > largest) largest = magnitude;
      if (magnitude > 0.0f && magnitude < summary.smallestNonzero) {
        summary.smallestNonzero = magnitude;
      }
    }
    summary.largest[i] = largest;
  }
  return summary;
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

template <MessageDirection D>
constexpr int farLabelOfSideIndex(int i) {
  // Which of the two labels of entry i of a side table belongs to a' (or b').
  return D == MessageDirection::kDownRight ? i / kLabelCount : i % kLabelCount;
}

// out[16 x + y] = (M(x, y) rounded - correctionA[x]) - correctionB[y], rounded.
inline float correctedEntry(double least, float correctionA, float correctionB) {
  return static_cast<float>(static_cast<double>(static_cast<float>(least)) - correctionA -
                            correctionB);
}

template <MessageDirection D>
void twoStageScalar(const float* intoFarA1, const float* intoFarA2, const float* intoFarB1,
                    const float* intoFarB2, const float* correctionA, const float* correctionB,
                    const float* oppositeMsg, const float* sideMsgA, const float* sideMsgB,
                    const float* costFarA, const float* costFarB, float* out) {
  const float* S = kSmoothness.data();
  double farA[kLabelCount];
  double farB[kLabelCount];
  for (int m = 0; m < kLabelCount; ++m) {
    farA[m] = static_cast<double>(costFarA[m]) + intoFarA1[m] + intoFarA2[m];
    farB[m] = static_cast<double>(costFarB[m]) + intoFarB1[m] + intoFarB2[m];
  }
  TwoStageTables t;
  for (int i = 0; i < kPairCount; ++i) {
    t.sideA[i] = static_cast<double>(S[i]) + farA[farLabelOfSideIndex<D>(i)] + sideMsgA[i];
    t.pair[i] = static_cast<double>(S[i]) + oppositeMsg[i] + farB[i % kLabelCount];
  }
  for (int yp = 0; yp < kLabelCount; ++yp) {
    for (int y = 0; y < kLabelCount; ++y) {
      t.sideBT[kLabelCount * yp + y] =
          static_cast<double>(S[kLabelCount * y + yp]) + sideMsgB[pairTableIndex<D>(y, yp)];
    }
  }
  for (int x = 0; x < kLabelCount; ++x) {
    double* row = t.rowMin + kLabelCount * x;
    for (int yp = 0; yp < kLabelCount; ++yp)
      row[yp] = t.sideA[pairTableIndex<D>(x, 0)] + t.pair[yp];
    for (int xp = 1; xp < kLabelCount; ++xp) {
      const double u = t.sideA[pairTableIndex<D>(x, xp)];
      for (int yp = 0; yp < kLabelCount; ++yp) {
        const double v = u + t.pair[kLabelCount * xp + yp];
        if (v < row[yp]) row[yp] = v;
      }
    }
  }
  for (int x = 0; x < kLabelCount; ++x) {
    const double* row = t.rowMin + kLabelCount * x;
    double least[kLabelCount];
    for (int y = 0; y < kLabelCount; ++y) least[y] = row[0] + t.sideBT[y];
    for (int yp = 1; yp < kLabelCount; ++yp) {
      for (int y = 0; y < kLabelCount; ++y) {
        const double v = row[yp] + t.sideBT[kLabelCount * yp + y];
        if (v < least[y]) least[y] = v;
      }
    }
    for (int y = 0; y < kLabelCount; ++y) {
      out[kLabelCount * x + y] = correctedEntry(least[y], correctionA[x], correctionB[y]);
    }
  }
}

#if defined(STEREO_AVX2_KERNELS)
#define STEREO_AVX2 __attribute__((target("avx2")))

STEREO_AVX2 inline __m256d widen(const float* four) { return _mm256_cvtps_pd(_mm_loadu_ps(four)); }

STEREO_AVX2 inline float horizontalMax(__m256 v) {
  __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
  return _mm_cvtss_f32(m);
}

STEREO_AVX2 inline float horizontalMin(__m256 v) {
  __m128 m = _mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_min_ps(m, _mm_movehl_ps(m, m));
  m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
  return _mm_cvtss_f32(m);
}

// summariseScalar, eight values at a time (every input size is a multiple of 8).
STEREO_AVX2 MagnitudeSummary summariseAvx2(const SummedInputs& inputs) {
  const __m256 signBit = _mm256_set1_ps(-0.0f);
  const __m256 largestFinite = _mm256_set1_ps(std::numeric_limits<float>::max());
  const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
  const __m256 zero = _mm256_setzero_ps();
  __m256 finite = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  __m256 smallest = infinity;
  MagnitudeSummary summary;
  for (int i = 0; i < kSummedInputs; ++i) {
    __m256 largest = zero;
    for (int k = 0; k < inputs.sizes[i]; k += 8) {
      const __m256 magnitude = _mm256_andnot_ps(signBit, _mm256_loadu_ps(inputs.values[i] + k));
      finite = _mm256_and_ps(finite, _mm256_cmp_ps(magnitude, largestFinite, _CMP_LE_OQ));
      largest = _mm256_max_ps(largest, magnitude);
      const __m256 nonzero = _mm256_cmp_ps(magnitude, zero, _CMP_GT_OQ);
      smallest = _mm256_min_ps(smallest, _mm256_blendv_ps(infinity, magnitude, nonzero));
    }
    summary.largest[i] = horizontalMax(largest);
  }
  summary.smallestNonzero = horizontalMin(smallest);
  summary.finite = _mm256_movemask_ps(finite) == 0xFF;
  return summary;
}

template <MessageDirection D>
STEREO_AVX2 void twoStageAvx2(const float* intoFarA1, const float* intoFarA2,
                              const float* intoFarB1, const float* intoFarB2,
                              const float* correctionA, const float* correctionB,
                              const float* oppositeMsg, const float* sideMsgA,
                              const float* sideMsgB, const float* costFarA, const float* costFarB,
                              float* out) {
  const float* S = kSmoothness.data();
  alignas(32) double farA[kLabelCount];
  alignas(32) double farB[kLabelCount];
  for (int c = 0; c < kLabelCount; c += 4) {
    _mm256_store_pd(farA + c,
                    _mm256_add_pd(_mm256_add_pd(widen(costFarA + c), widen(intoFarA1 + c)),
                                  widen(intoFarA2 + c)));
    _mm256_store_pd(farB + c,
                    _mm256_add_pd(_mm256_add_pd(widen(costFarB + c), widen(intoFarB1 + c)),
                                  widen(intoFarB2 + c)));
  }
  TwoStageTables t;
  for (int hi = 0; hi < kLabelCount; ++hi) {
    for (int c = 0; c < kLabelCount; c += 4) {
      const int i = kLabelCount * hi + c;
      const __m256d s = _mm256_cvtps_pd(_mm_load_ps(S + i));
      const __m256d far = D == MessageDirection::kDownRight ? _mm256_broadcast_sd(farA + hi)
                                                            : _mm256_load_pd(farA + c);
      _mm256_store_pd(t.sideA + i, _mm256_add_pd(_mm256_add_pd(s, far), widen(sideMsgA + i)));
      _mm256_store_pd(t.pair + i, _mm256_add_pd(_mm256_add_pd(s, widen(oppositeMsg + i)),
                                                _mm256_load_pd(farB + c)));
      // Row y' = hi of Z, over y = c .. c + 3.
      __m256d side;
      if (D == MessageDirection::kDownRight) {
        side = widen(sideMsgB + i);  // entries 16 y' + y
      } else {
        side = _mm256_set_pd(sideMsgB[kLabelCount * (c + 3) + hi],
                             sideMsgB[kLabelCount * (c + 2) + hi],
                             sideMsgB[kLabelCount * (c + 1) + hi], sideMsgB[kLabelCount * c + hi]);
      }
      _mm256_store_pd(t.sideBT + i, _mm256_add_pd(s, side));
    }
  }

  // Stage 1: T(x, y') = min_x' U(x, x') + P(x', y'), two rows x at a time.
  for (int x = 0; x < kLabelCount; x += 2) {
    __m256d least0[4];
    __m256d least1[4];
    for (int xp = 0; xp < kLabelCount; ++xp) {
      const __m256d u0 = _mm256_broadcast_sd(t.sideA + pairTableIndex<D>(x, xp));
      const __m256d u1 = _mm256_broadcast_sd(t.sideA + pairTableIndex<D>(x + 1, xp));
      for (int c = 0; c < 4; ++c) {
        const __m256d p = _mm256_load_pd(t.pair + kLabelCount * xp + 4 * c);
        const __m256d v0 = _mm256_add_pd(u0, p);
        const __m256d v1 = _mm256_add_pd(u1, p);
        least0[c] = xp == 0 ? v0 : _mm256_min_pd(least0[c], v0);
        least1[c] = xp == 0 ? v1 : _mm256_min_pd(least1[c], v1);
      }
    }
    for (int c = 0; c < 4; ++c) {
      _mm256_store_pd(t.rowMin + kLabelCount * x + 4 * c, least0[c]);
      _mm256_store_pd(t.rowMin + kLabelCount * (x + 1) + 4 * c, least1[c]);
    }
  }

  // Stage 2: M(x, y) = min_y' T(x, y') + Z(y, y'), two rows x at a time; then
  // round, subtract the corrections in the literal order and round again.
  __m256d correctionsB[4];
  for (int c = 0; c < 4; ++c) correctionsB[c] = widen(correctionB + 4 * c);
  for (int x = 0; x < kLabelCount; x += 2) {
    __m256d least0[4];
    __m256d least1[4];
    for (int yp = 0; yp < kLabelCount; ++yp) {
      const __m256d t0 = _mm256_broadcast_sd(t.rowMin + kLabelCount * x + yp);
      const __m256d t1 = _mm256_broadcast_sd(t.rowMin + kLabelCount * (x + 1) + yp);
      for (int c = 0; c < 4; ++c) {
        const __m256d z = _mm256_load_pd(t.sideBT + kLabelCount * yp + 4 * c);
        const __m256d v0 = _mm256_add_pd(t0, z);
        const __m256d v1 = _mm256_add_pd(t1, z);
        least0[c] = yp == 0 ? v0 : _mm256_min_pd(least0[c], v0);
        least1[c] = yp == 0 ? v1 : _mm256_min_pd(least1[c], v1);
      }
    }
    const __m256d correction0 = _mm256_set1_pd(correctionA[x]);
    const __m256d correction1 = _mm256_set1_pd(correctionA[x + 1]);
    for (int c = 0; c < 4; ++c) {
      const __m256d rounded0 = _mm256_cvtps_pd(_mm256_cvtpd_ps(least0[c]));
      const __m256d rounded1 = _mm256_cvtps_pd(_mm256_cvtpd_ps(least1[c]));
      _mm_storeu_ps(
          out + kLabelCount * x + 4 * c,
          _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_sub_pd(rounded0, correction0), correctionsB[c])));
      _mm_storeu_ps(
          out + kLabelCount * (x + 1) + 4 * c,
          _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_sub_pd(rounded1, correction1), correctionsB[c])));
    }
  }
}
#undef STEREO_AVX2
#endif

}  // namespace

template <MessageDirection D>
EdgeMessagePath acceleratedCanonicalEdgeMessage(const EdgeMessageInputs& in) {
  const float* intoFarA1 = in.intoFarA1;
  const float* intoFarA2 = in.intoFarA2;
  const float* intoFarB1 = in.intoFarB1;
  const float* intoFarB2 = in.intoFarB2;
  const float* correctionA = in.correctionA;
  const float* correctionB = in.correctionB;
  const float* oppositeMsg = in.oppositeMsg;
  const float* sideMsgA = in.sideMsgA;
  const float* sideMsgB = in.sideMsgB;
  const float* costFarA = in.costFarA;
  const float* costFarB = in.costFarB;
  float* out = in.out;
  const SummedInputs inputs{{costFarA, costFarB, intoFarA1, intoFarA2, intoFarB1, intoFarB2,
                             oppositeMsg, sideMsgA, sideMsgB},
                            {kLabelCount, kLabelCount, kLabelCount, kLabelCount, kLabelCount,
                             kLabelCount, kPairCount, kPairCount, kPairCount}};
#if defined(STEREO_AVX2_KERNELS)
  const bool avx2 = selectedKernelPolicy() == KernelPolicy::kAvx2;
#else
  const bool avx2 = false;
#endif
  MagnitudeSummary summary;
#if defined(STEREO_AVX2_KERNELS)
  if (avx2) {
    summary = summariseAvx2(inputs);
  } else
#endif
  {
    summary = summariseScalar(inputs);
  }
  if (!twoStageIsExact(inputs, summary)) {
    canonicalEdgeMessage<D>(in);
    return EdgeMessagePath::kReference;
  }
#if defined(STEREO_AVX2_KERNELS)
  if (avx2) {
    twoStageAvx2<D>(intoFarA1, intoFarA2, intoFarB1, intoFarB2, correctionA, correctionB,
                    oppositeMsg, sideMsgA, sideMsgB, costFarA, costFarB, out);
  } else
#endif
  {
    twoStageScalar<D>(intoFarA1, intoFarA2, intoFarB1, intoFarB2, correctionA, correctionB,
                      oppositeMsg, sideMsgA, sideMsgB, costFarA, costFarB, out);
  }
  normalizeCanonicalEdgeMessageInSingle(out);
  return EdgeMessagePath::kTwoStage;
}

template EdgeMessagePath acceleratedCanonicalEdgeMessage<MessageDirection::kDownRight>(
    const EdgeMessageInputs&);
template EdgeMessagePath acceleratedCanonicalEdgeMessage<MessageDirection::kUpLeft>(
    const EdgeMessageInputs&);

}  // namespace kestrel::detail
