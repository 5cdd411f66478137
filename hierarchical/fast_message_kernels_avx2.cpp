// The AVX2 instantiation of the edge kernel and pair search. This file is
// compiled with -mavx2 -mno-fma (and, like everything, -ffp-contract=off): no
// fused operation can change a rounding. It runs only after cpuHasAvx2().
//
// A move converts four single-precision terms at a time to double, adds them
// in the order of the scalar move, rounds the four sums to single precision
// (the same round-to-nearest conversion as a scalar cast), takes the least
// non-NaN value, and if it is strictly below the largest finite float returns
// the first lane equal to it. That is the first least candidate of the scalar
// loop: rounding is done before comparing, a NaN equals nothing, and a value
// not below the largest finite float is never returned.
#include "hierarchical/fast_edge_kernel.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace stereo {

#if defined(__AVX2__)

namespace {

struct Avx2Moves {
  template <MoveSum kSum>
  static int firstLeast(const float* a, const float* b, double s, int n) {
    const __m256d constant = _mm256_set1_pd(s);
    const __m128 padding = _mm_set1_ps(kPadding);
    __m128 candidates[kLabelCount / 4];
    __m128 least = padding;
    const int chunks = paddedCount(n) / 4;
    for (int k = 0; k < chunks; ++k) {
      const __m256d va = _mm256_cvtps_pd(_mm_loadu_ps(a + 4 * k));
      const __m256d vb = _mm256_cvtps_pd(_mm_loadu_ps(b + 4 * k));
      const __m256d sum = kSum == MoveSum::kSumThenConstant
                              ? _mm256_add_pd(_mm256_add_pd(va, vb), constant)
                              : _mm256_add_pd(_mm256_add_pd(va, constant), vb);
      const __m128 rounded = _mm256_cvtpd_ps(sum);
      candidates[k] = rounded;
      // minps returns its second operand when either is NaN: a NaN sum never
      // enters `least`, which therefore never holds a NaN.
      least = _mm_min_ps(rounded, least);
    }
    least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
    least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
    if (!(_mm_cvtss_f32(least) < kLargestFloat)) return -1;
    for (int k = 0; k < chunks; ++k) {
      const int lanes = _mm_movemask_ps(_mm_cmpeq_ps(candidates[k], least));
      if (lanes != 0) return 4 * k + __builtin_ctz(static_cast<unsigned>(lanes));
    }
    return -1;
  }
};

}  // namespace

float compactPairSearchAvx2(const CompactPairSearchInput& input, int& d, int& f) {
  return pairSearchBody<Avx2Moves>(input, d, f);
}

void sendEdgeMessageAvx2DownRight(const EdgeMessageInputs& inputs, float* out) {
  edgeMessageBody<SideAnchor::kFarPixel, Avx2Moves>(inputs, out);
}

void sendEdgeMessageAvx2UpLeft(const EdgeMessageInputs& inputs, float* out) {
  edgeMessageBody<SideAnchor::kNearPixel, Avx2Moves>(inputs, out);
}

#else  // no AVX2 build: never called, as cpuHasAvx2() is false off x86

float compactPairSearchAvx2(const CompactPairSearchInput& input, int& d, int& f) {
  return compactPairSearchScalar(input, d, f);
}

void sendEdgeMessageAvx2DownRight(const EdgeMessageInputs&, float*) {}
void sendEdgeMessageAvx2UpLeft(const EdgeMessageInputs&, float*) {}

#endif

}  // namespace stereo
