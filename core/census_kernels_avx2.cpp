// The AVX2 policy of the census row kernels (core/census_kernel_body.h):
// eight pixels or labels at a time, all in whole numbers but the last
// addition of AdCensus, one IEEE single-precision addition per label as in
// the scalar body. Compiled with -mavx2 -mno-fma, only in x86 builds
// (STEREO_AVX2_KERNELS), run only when the kernel dispatch selects it.
#include "core/census_kernel_body.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "the AVX2 kernels are compiled with -mavx2 -mno-fma (see core/CMakeLists.txt)"
#endif
#include <immintrin.h>

namespace kestrel::detail {
namespace {

// The set bits of each 64-bit lane: each nibble's count from a table, the
// bytes of a lane summed.
inline __m256i popcount4(__m256i v) {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                         0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_shuffle_epi8(table, _mm256_and_si256(v, nibble));
  const __m256i high = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return _mm256_sad_epu8(_mm256_add_epi8(low, high), _mm256_setzero_si256());
}

// The Hamming distances of labels d .. d + 7 as eight 32-bit lanes, label
// order: right bit strings R[-d-7 .. -d] loaded four at a time and reversed.
inline __m256i hammingOfEight(const MatchedCostInputs& in, int d) {
  const __m256i left = _mm256_set1_epi64x(static_cast<long long>(in.leftBits));
  const auto loadReversed = [&](int first) {  // labels first .. first + 3
    const __m256i four =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.rightBits - first - 3));
    return _mm256_permute4x64_epi64(four, _MM_SHUFFLE(0, 1, 2, 3));
  };
  const __m256i lowLabels = popcount4(_mm256_xor_si256(left, loadReversed(d)));
  const __m256i highLabels = popcount4(_mm256_xor_si256(left, loadReversed(d + 4)));
  // Counts below 2^32: lane pairs (d + i, d + 4 + i), then into label order.
  const __m256i paired = _mm256_or_si256(lowLabels, _mm256_slli_epi64(highLabels, 32));
  return _mm256_permutevar8x32_epi32(paired, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

struct Avx2Lanes {
  static int popcount(uint64_t bits) { return static_cast<int>(_mm_popcnt_u64(bits)); }

  // Eight pixels: a compare per neighbour and pixel, bits 0 .. 31 and 32 .. 63
  // gathered in two 32-bit lanes per pixel, then interleaved into words.
  static int censusPixels(const CensusRowInputs& row, uint64_t* out) {
    const int end = row.cols / 8 * 8;
    const int lowBits = row.bits < 32 ? row.bits : 32;
    for (int c = 0; c < end; c += 8) {
      const __m256i centre = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.centre + c));
      __m256i low = _mm256_setzero_si256();
      __m256i high = _mm256_setzero_si256();
      // All ones in the lanes whose neighbour k is darker, masked to bit k.
      const auto bitOf = [&](int k, int bit) {
        const __m256i neighbour =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.neighbours[k] + c));
        return _mm256_and_si256(_mm256_cmpgt_epi32(centre, neighbour),
                                _mm256_set1_epi32(static_cast<int>(1u << bit)));
      };
      for (int k = 0; k < lowBits; ++k) low = _mm256_or_si256(low, bitOf(k, k));
      for (int k = lowBits; k < row.bits; ++k) high = _mm256_or_si256(high, bitOf(k, k - 32));
      const __m256i first = _mm256_unpacklo_epi32(low, high);   // pixels 0, 1, 4, 5
      const __m256i second = _mm256_unpackhi_epi32(low, high);  // pixels 2, 3, 6, 7
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c),
                          _mm256_permute2x128_si256(first, second, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c + 4),
                          _mm256_permute2x128_si256(first, second, 0x31));
    }
    return end;
  }

  static int censusCosts(const MatchedCostInputs& in, float* out) {
    const int end = in.count / 8 * 8;
    for (int d = 0; d < end; d += 8) {
      _mm256_storeu_ps(out + d, _mm256_cvtepi32_ps(hammingOfEight(in, d)));
    }
    return end;
  }

  // The colour term's index: the absolute differences of the bytes, summed
  // over each pixel's three channels (its fourth byte is 0 on both sides).
  static int adCensusCosts(const MatchedCostInputs& in, float* out) {
    const int end = in.count / 8 * 8;
    const __m256i leftColour = _mm256_set1_epi32(static_cast<int>(in.leftColour));
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int d = 0; d < end; d += 8) {
      const __m256i rightColour = _mm256_permutevar8x32_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.rightColour - d - 7)), reverse);
      const __m256i difference = _mm256_or_si256(_mm256_subs_epu8(leftColour, rightColour),
                                                 _mm256_subs_epu8(rightColour, leftColour));
      const __m256i pairSums = _mm256_maddubs_epi16(difference, _mm256_set1_epi8(1));
      const __m256i sums = _mm256_madd_epi16(pairSums, _mm256_set1_epi16(1));
      const __m256 censusTerm = _mm256_i32gather_ps(in.censusTerm, hammingOfEight(in, d), 4);
      const __m256 colourTerm = _mm256_i32gather_ps(in.colourTerm, sums, 4);
      _mm256_storeu_ps(out + d, _mm256_add_ps(censusTerm, colourTerm));
    }
    return end;
  }
};

}  // namespace

void censusRowKernelAvx2(const CensusRowInputs& row, uint64_t* out) {
  censusRowBody<Avx2Lanes>(row, out);
}

void censusCostsKernelAvx2(const MatchedCostInputs& in, float* out) {
  censusCostsBody<Avx2Lanes>(in, out);
}

void adCensusCostsKernelAvx2(const MatchedCostInputs& in, float* out) {
  adCensusCostsBody<Avx2Lanes>(in, out);
}

}  // namespace kestrel::detail
