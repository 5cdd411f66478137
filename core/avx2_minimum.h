// The least of the four doubles of an AVX2 vector, shared by the AVX2
// policies of both solvers' accelerated kernels. Included only by
// translation units compiled with -mavx2 -mno-fma.
//
//   lowestOfFour(v) = min(min(v0, v2), min(v1, v3))
//
// where min(a, b) = a < b ? a : b, as the instructions compute it (b when
// either is NaN); the order is fixed, so the result is the same bits as the
// scalar policies' loops over inputs without NaN.
#pragma once

#if !defined(__AVX2__)
#error "core/avx2_minimum.h is for the AVX2 translation units only"
#endif
#include <immintrin.h>

namespace kestrel::detail {

inline double lowestOfFour(__m256d v) {
  const __m128d halves = _mm_min_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_min_sd(halves, _mm_unpackhi_pd(halves, halves)));
}

}  // namespace kestrel::detail
