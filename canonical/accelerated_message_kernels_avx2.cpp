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
#include <cstdint>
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

// The smallest nonzero magnitude and the finiteness of values met eight at a
// time; add also returns the lane-wise largest magnitude so far.
struct MagnitudeLanes {
  const __m256 signBit = _mm256_set1_ps(-0.0f);
  const __m256 largestFinite = _mm256_set1_ps(std::numeric_limits<float>::max());
  const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
  const __m256 zero = _mm256_setzero_ps();
  __m256 finite = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  __m256 smallest = infinity;

  __m256 add(__m256 values, __m256 largest) {
    const __m256 magnitude = _mm256_andnot_ps(signBit, values);
    finite = _mm256_and_ps(finite, _mm256_cmp_ps(magnitude, largestFinite, _CMP_LE_OQ));
    const __m256 nonzero = _mm256_cmp_ps(magnitude, zero, _CMP_GT_OQ);
    smallest = _mm256_min_ps(smallest, _mm256_blendv_ps(infinity, magnitude, nonzero));
    return _mm256_max_ps(largest, magnitude);
  }
  void addTo(MagnitudeSummary& summary) const {
    summary.smallestNonzero = std::min(summary.smallestNonzero, horizontalMin(smallest));
    summary.finite = summary.finite && _mm256_movemask_ps(finite) == 0xFF;
  }
};

// For each mask of four lanes, the 32-bit halves of the lanes set, packed to
// the front in their order (the others after them): lane i is halves 2i, 2i+1.
struct PackTable {
  alignas(32) int halves[16][8];
  constexpr PackTable() : halves{} {
    for (int mask = 0; mask < 16; ++mask) {
      int to = 0;
      for (int pass = 0; pass < 2; ++pass) {
        for (int lane = 0; lane < 4; ++lane) {
          if (((mask >> lane) & 1) == (pass == 0 ? 1 : 0)) {
            halves[mask][2 * to] = 2 * lane;
            halves[mask][2 * to + 1] = 2 * lane + 1;
            ++to;
          }
        }
      }
    }
  }
};
constexpr PackTable kPackTable;

constexpr const int (&kPackLanes)[16][8] = kPackTable.halves;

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
  // Per lane the first least key and its row (strict <), then the least of
  // the four, of equal keys the lower row: the first least key.
  // Per lane the first least key and where it is (strict <); at the end
  // the least of the four, of equal keys the first.
  struct LeastKey {
    Vec value;
    Vec where;
  };
  static LeastKey startLeast() {
    return {_mm256_set1_pd(std::numeric_limits<double>::infinity()), _mm256_setzero_pd()};
  }
  static void trackLeast(LeastKey& least, Vec values, int first) {
    const Vec where = _mm256_add_pd(_mm256_set1_pd(first), _mm256_setr_pd(0, 1, 2, 3));
    least.where = _mm256_blendv_pd(least.where, where, _mm256_cmp_pd(values, least.value, _CMP_LT_OQ));
    least.value = _mm256_min_pd(values, least.value);
  }
  static int leastIndex(const LeastKey& least) {
    const Vec infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    const Vec lowest = _mm256_set1_pd(lowestOfFour(least.value));
    const Vec where =
        _mm256_blendv_pd(infinity, least.where, _mm256_cmp_pd(least.value, lowest, _CMP_EQ_OQ));
    return static_cast<int>(lowestOfFour(where));
  }

  static int selectBelow(const double* key, int groups, double bound, int skip,
                         const double* table, std::ptrdiff_t stride, double* keys,
                         const double** rows) {
    const Vec limit = _mm256_set1_pd(bound);
    const auto base = static_cast<long long>(reinterpret_cast<uintptr_t>(table));
    const long long rowBytes = static_cast<long long>(stride) * sizeof(double);
    __m256i row = _mm256_setr_epi64x(base, base + rowBytes, base + 2 * rowBytes, base + 3 * rowBytes);
    const __m256i nextGroup = _mm256_set1_epi64x(kLanes * rowBytes);
    int count = 0;
    for (int g = 0; g < groups; ++g) {
      const Vec k = _mm256_load_pd(key + kLanes * g);
      int below = _mm256_movemask_pd(_mm256_cmp_pd(k, limit, _CMP_LT_OQ));
      const unsigned skipLane = static_cast<unsigned>(skip - kLanes * g);
      below &= skipLane < static_cast<unsigned>(kLanes) ? ~(1 << skipLane) : ~0;
      const __m256i pack = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPackLanes[below]));
      _mm256_storeu_pd(keys + count,
                       _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(k), pack)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + count),
                          _mm256_permutevar8x32_epi32(row, pack));
      count += __builtin_popcount(static_cast<unsigned>(below));
      row = _mm256_add_epi64(row, nextGroup);
    }
    return count;
  }
  static Vec rounded(Vec v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
  static void store(double* four, Vec v) { _mm256_store_pd(four, v); }
  // Whole blocks as four rows of four floats transposed in registers; the
  // others by the scalar loop.
  static void transposeBlock(const float* p, int n, int rows, int columns, float* q) {
    if (rows == 4 && columns == 4) {
      __m128 row0 = _mm_loadu_ps(p), row1 = _mm_loadu_ps(p + n);
      __m128 row2 = _mm_loadu_ps(p + 2 * n), row3 = _mm_loadu_ps(p + 3 * n);
      _MM_TRANSPOSE4_PS(row0, row1, row2, row3);
      _mm_storeu_ps(q, row0);
      _mm_storeu_ps(q + n, row1);
      _mm_storeu_ps(q + 2 * n, row2);
      _mm_storeu_ps(q + 3 * n, row3);
      return;
    }
    for (int r = 0; r < columns; ++r) {
      for (int i = 0; i < rows; ++i) q[n * r + i] = p[n * i + r];
    }
  }
  static void storeRounded(float* four, Vec v) { _mm_storeu_ps(four, _mm256_cvtpd_ps(v)); }

  // The scalar summary eight values at a time, the last size mod 8 values by
  // summariseRange. For finite inputs the maxima and minima are those of the
  // scalar loop (a maximum or minimum does not depend on the order); any NaN
  // or infinity clears `finite`, and the rest of the summary is then not used.
  static MagnitudeSummary summarise(const SummedInputs& inputs, int count) {
    MagnitudeSummary summary;
    summary.finite = true;
    summary.smallestNonzero = std::numeric_limits<float>::infinity();
    MagnitudeLanes lanes;
    for (int i = 0; i < count; ++i) {
      const int size = inputs.sizes[i];
      const int vectorEnd = size / 8 * 8;
      __m256 largest = _mm256_setzero_ps();
      for (int k = 0; k < vectorEnd; k += 8) {
        largest = lanes.add(_mm256_loadu_ps(inputs.values[i] + k), largest);
      }
      summary.largest[i] = horizontalMax(largest);
      summariseRange(inputs.values[i], vectorEnd, size, summary.largest[i], summary);
    }
    lanes.addTo(summary);
    return summary;
  }

  // The scaling eight entries at a time (the same single-precision
  // subtraction and multiplication per entry), measured as it goes, the last
  // entries mod 8 by the scalar loop.
  static void scaleAndMeasure(float* message, int entries, float mean, float* magnitudes) {
    const __m256 scale = _mm256_set1_ps(kMessageScale);
    const __m256 meanLanes = _mm256_set1_ps(mean);
    MagnitudeSummary summary;
    summary.finite = true;
    summary.smallestNonzero = std::numeric_limits<float>::infinity();
    MagnitudeLanes lanes;
    __m256 largestLanes = _mm256_setzero_ps();
    const int vectorEnd = entries / 8 * 8;
    for (int k = 0; k < vectorEnd; k += 8) {
      const __m256 v = _mm256_mul_ps(scale, _mm256_sub_ps(_mm256_loadu_ps(message + k), meanLanes));
      _mm256_storeu_ps(message + k, v);
      largestLanes = lanes.add(v, largestLanes);
    }
    float largest = horizontalMax(largestLanes);
    for (int k = vectorEnd; k < entries; ++k) message[k] = kMessageScale * (message[k] - mean);
    summariseRange(message, vectorEnd, entries, largest, summary);
    lanes.addTo(summary);
    magnitudes[0] = summary.finite ? largest : std::numeric_limits<float>::infinity();
    magnitudes[1] = summary.smallestNonzero == std::numeric_limits<float>::infinity()
                        ? 0.0f
                        : summary.smallestNonzero;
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
                                                    const EdgeMessageMagnitudes& magnitudes,
                                                    const ClusterSmoothness& smoothness,
                                                    TwoStageScratch& scratch,
                                                    TwoStageSearch search) {
  return edgeMessageBody<D, Avx2Lanes>(in, magnitudes, smoothness, scratch, search);
}

template void acceleratedCanonicalNodeMessageAvx2<MessageDirection::kDownRight>(
    const NodeMessageInputs&, const SmoothnessTable&);
template void acceleratedCanonicalNodeMessageAvx2<MessageDirection::kUpLeft>(
    const NodeMessageInputs&, const SmoothnessTable&);
template EdgeMessagePath acceleratedCanonicalEdgeMessageAvx2<MessageDirection::kDownRight>(
    const EdgeMessageInputs&, const EdgeMessageMagnitudes&, const ClusterSmoothness&,
    TwoStageScratch&, TwoStageSearch);
template EdgeMessagePath acceleratedCanonicalEdgeMessageAvx2<MessageDirection::kUpLeft>(
    const EdgeMessageInputs&, const EdgeMessageMagnitudes&, const ClusterSmoothness&,
    TwoStageScratch&, TwoStageSearch);

}  // namespace kestrel::detail
