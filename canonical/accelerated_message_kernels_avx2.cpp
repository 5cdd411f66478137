// The AVX2 lanes policy of the canonical accelerated kernels
// (accelerated_kernel_body.h). This file is compiled with -mavx2 -mno-fma
// (and, like everything, -ffp-contract=off): no fused operation can change a
// rounding. It is compiled only in x86 builds (STEREO_AVX2_KERNELS) and runs
// only when the kernel dispatch selects the AVX2 policy (core/kernel_dispatch.h).
#include "canonical/accelerated_kernel_body.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "the AVX2 kernels are compiled with -mavx2 -mno-fma (see canonical/CMakeLists.txt)"
#endif
#include <immintrin.h>

#include <algorithm>
#include <limits>

#include "core/avx2_minimum.h"

namespace kestrel::detail {
namespace {

inline float horizontalMax(__m256 v) {
  __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
  return _mm_cvtss_f32(m);
}

inline float horizontalMin(__m256 v) {
  __m128 m = _mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_min_ps(m, _mm_movehl_ps(m, m));
  m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
  return _mm_cvtss_f32(m);
}

struct Avx2Lanes {
  using Vec = __m256d;
  static Vec widen(const float* four) { return _mm256_cvtps_pd(_mm_loadu_ps(four)); }
  static Vec column(const float* p, int n) {
    return _mm256_cvtps_pd(_mm_setr_ps(p[0], p[n], p[2 * n], p[3 * n]));
  }
  static Vec load(const double* four) { return _mm256_load_pd(four); }
  static Vec broadcast(double v) { return _mm256_set1_pd(v); }
  static Vec add(Vec a, Vec b) { return _mm256_add_pd(a, b); }
  static Vec sub(Vec a, Vec b) { return _mm256_sub_pd(a, b); }
  static Vec min(Vec a, Vec b) { return _mm256_min_pd(a, b); }
  static double lowest(Vec v) { return lowestOfFour(v); }
  static Vec rounded(Vec v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
  static void store(double* four, Vec v) { _mm256_store_pd(four, v); }
  static void storeRounded(float* four, Vec v) { _mm_storeu_ps(four, _mm256_cvtpd_ps(v)); }

  // The scalar summary eight values at a time, the last size mod 8 values by
  // summariseRange. For finite inputs the maxima and minima are those of the
  // scalar loop (a maximum or minimum does not depend on the order); any NaN
  // or infinity clears `finite`, and the rest of the summary is then not used.
  static MagnitudeSummary summarise(const SummedInputs& inputs) {
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 largestFinite = _mm256_set1_ps(std::numeric_limits<float>::max());
    const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    const __m256 zero = _mm256_setzero_ps();
    __m256 finite = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    __m256 smallest = infinity;
    MagnitudeSummary summary;
    summary.finite = true;
    summary.smallestNonzero = std::numeric_limits<float>::infinity();
    for (int i = 0; i < kSummedInputs; ++i) {
      __m256 largest = zero;
      const int size = inputs.sizes[i];
      const int vectorEnd = size / 8 * 8;
      for (int k = 0; k < vectorEnd; k += 8) {
        const __m256 magnitude = _mm256_andnot_ps(signBit, _mm256_loadu_ps(inputs.values[i] + k));
        finite = _mm256_and_ps(finite, _mm256_cmp_ps(magnitude, largestFinite, _CMP_LE_OQ));
        largest = _mm256_max_ps(largest, magnitude);
        const __m256 nonzero = _mm256_cmp_ps(magnitude, zero, _CMP_GT_OQ);
        smallest = _mm256_min_ps(smallest, _mm256_blendv_ps(infinity, magnitude, nonzero));
      }
      summary.largest[i] = horizontalMax(largest);
      summariseRange(inputs.values[i], vectorEnd, size, summary.largest[i], summary);
    }
    summary.smallestNonzero = std::min(summary.smallestNonzero, horizontalMin(smallest));
    summary.finite = summary.finite && _mm256_movemask_ps(finite) == 0xFF;
    return summary;
  }
};

}  // namespace

template <MessageDirection D>
void acceleratedCanonicalNodeMessageAvx2(const NodeMessageInputs& in,
                                         const SmoothnessTable& smoothness) {
  nodeMessageBody<D, Avx2Lanes>(in, smoothness);
}

template <MessageDirection D>
EdgeMessagePath acceleratedCanonicalEdgeMessageAvx2(const EdgeMessageInputs& in,
                                                    const ClusterSmoothness& smoothness,
                                                    TwoStageScratch& scratch) {
  return edgeMessageBody<D, Avx2Lanes>(in, smoothness, scratch);
}

template void acceleratedCanonicalNodeMessageAvx2<MessageDirection::kDownRight>(
    const NodeMessageInputs&, const SmoothnessTable&);
template void acceleratedCanonicalNodeMessageAvx2<MessageDirection::kUpLeft>(
    const NodeMessageInputs&, const SmoothnessTable&);
template EdgeMessagePath acceleratedCanonicalEdgeMessageAvx2<MessageDirection::kDownRight>(
    const EdgeMessageInputs&, const ClusterSmoothness&, TwoStageScratch&);
template EdgeMessagePath acceleratedCanonicalEdgeMessageAvx2<MessageDirection::kUpLeft>(
    const EdgeMessageInputs&, const ClusterSmoothness&, TwoStageScratch&);

}  // namespace kestrel::detail
