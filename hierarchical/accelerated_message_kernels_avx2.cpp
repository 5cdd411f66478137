// The AVX2 instantiation of the node and edge kernels and of the pair search.
// This file is compiled with -mavx2 -mno-fma (and, like everything,
// -ffp-contract=off): no fused operation can change a rounding. It is
// compiled only in x86 builds (STEREO_AVX2_KERNELS) and runs only when the
// kernel dispatch selects the AVX2 policy, i.e. on a CPU with AVX2
// (core/kernel_dispatch.h).
//
// Lanes. Packed vectors are handled eight floats (two groups of four
// doubles) at a time; the lanes of a group past a list's count read padding
// (accelerated_message_kernels.h) and their results are dropped: blended to
// +inf where a minimum follows, masked to 0 where a table is stored, or never
// copied out.
//
// A move converts four single-precision terms at a time to double, adds them
// in the order of the scalar move, rounds the four sums to single precision
// (the same round-to-nearest conversion as a scalar cast), takes the least
// non-NaN value, and if it is strictly below the largest finite float returns
// the first lane equal to it. That is the first least candidate of the scalar
// loop: rounding is done before comparing, a NaN equals nothing, and a value
// not below the largest finite float is never returned.
#include "hierarchical/accelerated_edge_kernel.h"
#include "hierarchical/accelerated_node_kernel.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "the AVX2 kernels are compiled with -mavx2 -mno-fma (see hierarchical/CMakeLists.txt)"
#endif
#include <immintrin.h>

#include <utility>

#include "core/avx2_minimum.h"

namespace kestrel::detail {

namespace {

inline __m256i laneIndices() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }

// The lanes below n (all of them from n = 8 on), as a mask.
inline __m256i lanesBelow(int n) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), laneIndices());
}

// Labels of group g (eight positions) of a list as 32-bit lanes; the list's
// storage holds zeros past its count (core/label_lists.h).
inline __m256i listGroup(const LabelList& list, int g) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(list.labels + 8 * g));
  return _mm256_cvtepu8_epi32(bytes);
}

inline __m256d lowHalf(__m256 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
inline __m256d highHalf(__m256 v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }

// Rows r[0..7] of an 8 x 8 block become its columns.
inline void transpose8x8(__m256 r[8]) {
  __m256 t[8];
  for (int k = 0; k < 8; k += 2) {
    t[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
    t[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
  }
  __m256 u[8];
  for (int k = 0; k < 8; k += 4) {
    u[k] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
    u[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
    u[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
    u[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  for (int k = 0; k < 4; ++k) {
    r[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
    r[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
  }
}

// The smoothness terms S(w, z) of one label w and eight labels z, formed as
// the table forms every term (core/smoothness.h): the distance |w - z|
// truncated at T, converted exactly, and multiplied by float(W), one
// single-precision rounding.
class SmoothnessTerms {
 public:
  explicit SmoothnessTerms(const SmoothnessTable& table)
      : table_(table),
        truncation_(_mm256_set1_epi32(table.truncation())),
        weight_(_mm256_set1_ps(table.weight())) {}

  __m256 of(int w, __m256i z) const {
    const __m256i distance = _mm256_abs_epi32(_mm256_sub_epi32(_mm256_set1_epi32(w), z));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_min_epi32(distance, truncation_)), weight_);
  }
  // Where a list holds every label, position and label coincide: the terms
  // of w and positions 8g .. 8g + 7 are the table's row of w, read in order.
  __m256 ofAllLabels(int w, int g) const { return _mm256_loadu_ps(table_.row(w) + 8 * g); }
  const double* rowInDouble(int w) const { return table_.rowInDouble(w); }

 private:
  const SmoothnessTable& table_;
  __m256i truncation_;
  __m256 weight_;
};

struct Avx2Moves {
  // packFarPixelTermsScalar eight candidates at a time: the labels widened
  // from the list, the three terms loaded (compact, a group within the
  // stride) and widened to double; lanes past the candidates get label 0
  // (from the list) and terms 0.
  static void packFarPixelTerms(const LabelList& list, const float* cost, const float* into1,
                                const float* into2, FarPixelTerms& terms) {
    terms.list = list;
    for (int g = 0; 8 * g < list.count; ++g) {
      const __m256i labels = listGroup(list, g);
      _mm256_store_si256(reinterpret_cast<__m256i*>(terms.labels + 8 * g), labels);
      const __m256 keep = _mm256_castsi256_ps(lanesBelow(list.count - 8 * g));
      const std::pair<const float*, double*> fields[] = {
          {cost, terms.cost}, {into1, terms.into1}, {into2, terms.into2}};
      for (const auto& [source, target] : fields) {
        const __m256 picked = _mm256_and_ps(_mm256_loadu_ps(source + 8 * g), keep);
        _mm256_store_pd(target + 8 * g, lowHalf(picked));
        _mm256_store_pd(target + 8 * g + 4, highHalf(picked));
      }
    }
  }

  // buildPackedPairTable eight entries at a time: a group of the opposite
  // message's row (positions of b') plus the smoothness terms of x' and the
  // group's labels, a float addition; lanes past the candidates set to 0,
  // and the rows up to a group of four past a' zero.
  static void buildPairTable(const LabelList& farA, const FarPixelTerms& termsB,
                             const float* oppositeMsg, int stride,
                             const SmoothnessTable& smoothness, float* P) {
    const int nB = termsB.list.count;
    const bool allLabels = nB == smoothness.labels();
    const SmoothnessTerms smooth(smoothness);
    const int groups = (nB + 7) / 8;
    for (int i = 0; i < farA.count; ++i) {
      const int xf = farA.labels[i];
      const float* opposite = oppositeMsg + stride * i;
      float* row = P + stride * i;
      for (int g = 0; g < groups; ++g) {
        const __m256i labels =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(termsB.labels + 8 * g));
        const __m256 s = allLabels ? smooth.ofAllLabels(xf, g) : smooth.of(xf, labels);
        const __m256 sum = _mm256_add_ps(_mm256_loadu_ps(opposite + 8 * g), s);
        _mm256_store_ps(row + 8 * g,
                        _mm256_and_ps(sum, _mm256_castsi256_ps(lanesBelow(nB - 8 * g))));
      }
    }
    for (int i = farA.count; i < paddedCount(farA.count); ++i) {
      for (int g = 0; g < groups; ++g) _mm256_store_ps(P + stride * i + 8 * g, _mm256_setzero_ps());
    }
  }

  // scalarLeastAndOthers without branches per value: values are read in
  // groups of eight, the lanes past n are taken as +inf, and minps(v, inf)
  // turns a NaN into +inf, which the scalar loop never takes either. The
  // scalar `others` is the least value at an index other than `first`, i.e.
  // the second smallest of the values counted with their repeats; each lane
  // keeps the two smallest values it has seen, then the lanes are merged as
  // (smallest, second smallest) pairs: the pairs of two sets give
  // min(a1, b1) and min(max(a1, b1), min(a2, b2)). `first` is the first
  // position holding the least value.
  static __m256 groupOf(const float* values, int n, int g) {
    const __m256 inf = _mm256_set1_ps(kPadding);
    const __m256 v = _mm256_loadu_ps(values + 8 * g);
    return _mm256_min_ps(_mm256_blendv_ps(inf, v, _mm256_castsi256_ps(lanesBelow(n - 8 * g))),
                         inf);
  }
  static void leastAndOthers(const float* values, int n, float& least, int& first,
                             float& others) {
    __m256 low8 = _mm256_set1_ps(kPadding);
    __m256 high8 = low8;
    for (int g = 0; 8 * g < n; ++g) {
      const __m256 v = groupOf(values, n, g);
      high8 = _mm256_min_ps(high8, _mm256_max_ps(low8, v));
      low8 = _mm256_min_ps(low8, v);
    }
    const auto merge = [](__m128 low, __m128 high, __m128 partnerLow, __m128 partnerHigh,
                          __m128& mergedLow, __m128& mergedHigh) {
      mergedLow = _mm_min_ps(low, partnerLow);
      mergedHigh = _mm_min_ps(_mm_max_ps(low, partnerLow), _mm_min_ps(high, partnerHigh));
    };
    __m128 low, high;
    merge(_mm256_castps256_ps128(low8), _mm256_castps256_ps128(high8),
          _mm256_extractf128_ps(low8, 1), _mm256_extractf128_ps(high8, 1), low, high);
    merge(low, high, _mm_shuffle_ps(low, low, _MM_SHUFFLE(1, 0, 3, 2)),
          _mm_shuffle_ps(high, high, _MM_SHUFFLE(1, 0, 3, 2)), low, high);
    merge(low, high, _mm_shuffle_ps(low, low, _MM_SHUFFLE(2, 3, 0, 1)),
          _mm_shuffle_ps(high, high, _MM_SHUFFLE(2, 3, 0, 1)), low, high);
    const float m = _mm_cvtss_f32(low);
    if (!(m < kPadding)) {
      least = others = kPadding;
      first = -1;
      return;
    }
    const __m256 target = _mm256_set1_ps(m);
    for (int g = 0;; ++g) {
      const unsigned equal = static_cast<unsigned>(
          _mm256_movemask_ps(_mm256_cmp_ps(groupOf(values, n, g), target, _CMP_EQ_OQ)));
      if (equal != 0) {
        first = 8 * g + __builtin_ctz(equal);
        break;
      }
    }
    least = m;
    others = _mm_cvtss_f32(high);
  }

  // scalarFarAMinima four double sums at a time: s(i) = U[i] + P[S i + f]
  // exactly as the scalar loop forms it. U is padded with +inf and the pair
  // table's rows past a' with 0, so a lane past nA holds +inf or NaN,
  // neither of which is ever a minimum or equal to one below +inf. minpd(s,
  // m) returns m when s is NaN, as above.
  static void farAMinima(const float* U, const float* P, int stride, int nA, int f, int& first,
                         double& least, double& before) {
    const __m256d inf = _mm256_set1_pd(kPadding);
    __m256d s[kMaxLabelCount / 4];
    __m256d m = inf;
    const int chunks = paddedCount(nA) / 4;
    for (int k = 0; k < chunks; ++k) {
      const float* column = P + stride * 4 * k + f;
      const __m128 p = _mm_setr_ps(column[0], column[stride], column[2 * stride],
                                   column[3 * stride]);
      s[k] = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(U + 4 * k)), _mm256_cvtps_pd(p));
      m = _mm256_min_pd(s[k], m);
    }
    const double lowest = lowestOfFour(m);
    before = least = kPadding;
    first = -1;
    if (!(lowest < kPadding)) return;
    const __m256d target = _mm256_set1_pd(lowest);
    __m256d earlier = inf;  // the least s over the lanes before `first`
    for (int k = 0; k < chunks; ++k) {
      const unsigned equal =
          static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(s[k], target, _CMP_EQ_OQ)));
      if (equal == 0) {
        earlier = _mm256_min_pd(s[k], earlier);
        continue;
      }
      const int lane = __builtin_ctz(equal);
      first = 4 * k + lane;
      const __m256i keep =
          _mm256_cmpgt_epi64(_mm256_set1_epi64x(lane), _mm256_setr_epi64x(0, 1, 2, 3));
      earlier = _mm256_min_pd(_mm256_blendv_pd(inf, s[k], _mm256_castsi256_pd(keep)), earlier);
      break;
    }
    least = lowest;
    before = lowestOfFour(earlier);
  }

  // scalarBlockLeast eight blocks at a time: the blocks' values as the rows
  // of an 8 x 8 tile, transposed, and their minima taken lane by lane with
  // minps(v, least), which keeps `least` when v is NaN; positions past n
  // (padding, which may be anything) count as +inf.
  static void blockLeast(const float* values, int n, float* blocks) {
    const __m256 inf = _mm256_set1_ps(kPadding);
    const int count = (n + kScanBlock - 1) / kScanBlock;
    for (int h = 0; 8 * h < count; ++h) {
      __m256 tile[8];
      for (int k = 0; k < 8; ++k) {
        const int first = kScanBlock * (8 * h + k);
        tile[k] = first < n ? _mm256_blendv_ps(inf, _mm256_loadu_ps(values + first),
                                               _mm256_castsi256_ps(lanesBelow(n - first)))
                            : inf;
      }
      transpose8x8(tile);
      __m256 least = inf;
      for (int k = 0; k < 8; ++k) least = _mm256_min_ps(tile[k], least);
      _mm256_storeu_ps(blocks + 8 * h, least);
    }
  }

  // The bounded scan along b' of ScalarMoves::firstLeastInBlocks: the bounds
  // four blocks at a time as doubles in its order, the blocks to scan as
  // bits, each block's eight candidates at once (NaNs made +inf, which is
  // never taken), its first least found as in firstLeast.
  static int firstLeastInBlocks(const float* row, const float* Z, double u, int n,
                                const float* rowBlocks, const float* zBlocks) {
    const int blocks = (n + kScanBlock - 1) / kScanBlock;
    const __m256d uu = _mm256_set1_pd(u);
    __m128 bounds[kMostScanBlocks / 4];
    __m128 lowest = _mm_set1_ps(kPadding);
    for (int k = 0; 4 * k < blocks; ++k) {
      const __m256d sum =
          _mm256_add_pd(_mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(rowBlocks + 4 * k)), uu),
                        _mm256_cvtps_pd(_mm_loadu_ps(zBlocks + 4 * k)));
      // Lanes past the blocks count as +inf; a NaN bound as -inf (scanned).
      const __m128 real = _mm_castsi128_ps(_mm_cmpgt_epi32(
          _mm_set1_epi32(blocks - 4 * k), _mm_setr_epi32(0, 1, 2, 3)));
      __m128 bound = _mm256_cvtpd_ps(sum);
      bound = _mm_blendv_ps(_mm_set1_ps(-kPadding), bound, _mm_cmpord_ps(bound, bound));
      bounds[k] = _mm_blendv_ps(_mm_set1_ps(kPadding), bound, real);
      lowest = _mm_min_ps(bounds[k], lowest);
    }
    lowest = _mm_min_ps(lowest, _mm_shuffle_ps(lowest, lowest, _MM_SHUFFLE(2, 3, 0, 1)));
    lowest = _mm_min_ps(lowest, _mm_shuffle_ps(lowest, lowest, _MM_SHUFFLE(1, 0, 3, 2)));
    int start = 0;
    for (int k = 0; 4 * k < blocks; ++k) {
      const unsigned equal = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(bounds[k], lowest)));
      if (equal != 0) {
        start = 4 * k + __builtin_ctz(equal);
        break;
      }
    }
    const __m256 inf = _mm256_set1_ps(kPadding);
    float least = kLargestFloat;
    int result = -1;
    const auto scan = [&](int g) {
      const __m256 a = _mm256_loadu_ps(row + kScanBlock * g);
      const __m256 z = _mm256_loadu_ps(Z + kScanBlock * g);
      const __m128 low = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(lowHalf(a), uu), lowHalf(z)));
      const __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(highHalf(a), uu), highHalf(z)));
      const __m256 candidates = _mm256_min_ps(_mm256_set_m128(high, low), inf);  // NaN -> +inf
      __m128 m = _mm_min_ps(_mm256_castps256_ps128(candidates), _mm256_extractf128_ps(candidates, 1));
      m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
      m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
      const float blockLeast = _mm_cvtss_f32(m);
      if (!(blockLeast <= least)) return;
      const unsigned lanes = static_cast<unsigned>(
          _mm256_movemask_ps(_mm256_cmp_ps(candidates, _mm256_set1_ps(blockLeast), _CMP_EQ_OQ)));
      const int j = kScanBlock * g + __builtin_ctz(lanes);
      if (blockLeast < least || j < result) {
        least = blockLeast;
        result = j;
      }
    };
    scan(start);
    // Every other block whose bound is not strictly greater than the least
    // so far, in order; the least only falls, so a block left out stays out.
    for (int k = 0; 4 * k < blocks; ++k) {
      unsigned open = static_cast<unsigned>(
          _mm_movemask_ps(_mm_cmple_ps(bounds[k], _mm_set1_ps(least))));
      if (start >> 2 == k) open &= ~(1u << (start & 3));
      for (; open != 0; open &= open - 1) {
        const int g = 4 * k + __builtin_ctz(open);
        scan(g);
        open &= static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(bounds[k], _mm_set1_ps(least))));
      }
    }
    return least < kLargestFloat ? result : -1;
  }

  // --- Lanes over the entries of a message (the edge kernel) ---

  // farVectorLanes: eight near positions w (rows or columns of the message)
  // at a time, one far position i after the other: the five terms of
  // buildPackedFarVector as doubles in its order, the sum rounded to single
  // precision, stored at row i of the table; each lane keeps its first least
  // (strict <, so a NaN is never taken) and the least of its others as
  // scalarLeastAndOthers does, then -1 where the least is not below the
  // largest finite float. The side entries of the near positions: row i of
  // a far-anchored side edge (kDownRight, contiguous), column i of a
  // near-anchored one (kUpLeft: its rows transposed in blocks of eight),
  // within the S x S message either way.
  template <MessageDirection D>
  static void farVectorLanes(const LabelList& near, const FarPixelTerms& terms,
                             const float* sideMsg, int stride, const SmoothnessTable& smoothness,
                             float* table, int32_t* first, float* least, float* others) {
    const SmoothnessTerms smooth(smoothness);
    const __m256 inf = _mm256_set1_ps(kPadding);
    const __m256 largest = _mm256_set1_ps(kLargestFloat);
    for (int g = 0; 8 * g < near.count; ++g) {
      const __m256i nearLabels = listGroup(near, g);
      __m256 lo = inf, ot = inf;
      __m256i fi = _mm256_set1_epi32(-1);
      __m256 columns[8];  // kUpLeft: the side entries of eight far positions
      for (int i = 0; i < terms.list.count; ++i) {
        if (D == MessageDirection::kUpLeft && i % 8 == 0) {
          for (int k = 0; k < 8; ++k) columns[k] = _mm256_loadu_ps(sideMsg + stride * (8 * g + k) + i);
          transpose8x8(columns);
        }
        const __m256 s = smooth.of(terms.labels[i], nearLabels);
        const __m256 side = D == MessageDirection::kDownRight
                                ? _mm256_loadu_ps(sideMsg + stride * i + 8 * g)
                                : columns[i % 8];
        const __m256d cost = _mm256_set1_pd(terms.cost[i]);
        const __m256d into1 = _mm256_set1_pd(terms.into1[i]);
        const __m256d into2 = _mm256_set1_pd(terms.into2[i]);
        __m128 rounded[2];
        for (int h = 0; h < 2; ++h) {
          __m256d sum = _mm256_add_pd(h == 0 ? lowHalf(s) : highHalf(s), cost);
          sum = _mm256_add_pd(sum, into1);
          sum = _mm256_add_pd(sum, into2);
          rounded[h] = _mm256_cvtpd_ps(_mm256_add_pd(sum, h == 0 ? lowHalf(side) : highHalf(side)));
        }
        const __m256 z = _mm256_set_m128(rounded[1], rounded[0]);
        _mm256_store_ps(table + stride * i + 8 * g, z);
        const __m256 below = _mm256_cmp_ps(z, lo, _CMP_LT_OQ);
        ot = _mm256_blendv_ps(_mm256_min_ps(z, ot), lo, below);
        lo = _mm256_blendv_ps(lo, z, below);
        fi = _mm256_castps_si256(_mm256_blendv_ps(
            _mm256_castsi256_ps(fi), _mm256_castsi256_ps(_mm256_set1_epi32(i)), below));
      }
      const __m256 finite = _mm256_cmp_ps(lo, largest, _CMP_LT_OQ);
      fi = _mm256_castps_si256(
          _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_set1_epi32(-1)), _mm256_castsi256_ps(fi), finite));
      _mm256_store_si256(reinterpret_cast<__m256i*>(first + 8 * g), fi);
      _mm256_store_ps(least + 8 * g, lo);
      _mm256_store_ps(others + 8 * g, ot);
    }
  }

  // magnitudeRange: eight entries of a row at a time (the lanes past
  // `columns` as zeros); a lane above the largest float or NaN marks the
  // values not finite, and is left out of both extremes (min and max give
  // their second operand for a NaN).
  static void magnitudeRange(const float* table, int stride, int rows, int columns,
                             ExponentRange& range) {
    const __m256 sign = _mm256_set1_ps(-0.0f), zero = _mm256_setzero_ps();
    const __m256 inf = _mm256_set1_ps(kPadding), largestFloat = _mm256_set1_ps(kLargestFloat);
    __m256 largest = zero, smallest = inf, notFinite = zero;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; c += 8) {
        const __m256 keep = _mm256_castsi256_ps(lanesBelow(columns - c));
        const __m256 m =
            _mm256_and_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(table + stride * r + c)), keep);
        notFinite = _mm256_or_ps(notFinite, _mm256_cmp_ps(m, largestFloat, _CMP_NLE_UQ));
        largest = _mm256_max_ps(m, largest);
        smallest = _mm256_min_ps(_mm256_blendv_ps(inf, m, _mm256_cmp_ps(m, zero, _CMP_GT_OQ)),
                                 smallest);
      }
    }
    alignas(32) float highs[8], lows[8];
    _mm256_store_ps(highs, largest);
    _mm256_store_ps(lows, smallest);
    float high = 0.0f, low = kPadding;
    for (int k = 0; k < 8; ++k) {
      high = std::max(high, highs[k]);
      low = std::min(low, lows[k]);
    }
    range.fold(high, low, _mm256_movemask_ps(notFinite) == 0);
  }

  // farABlockLeastLanes: eight rows at a time, the least of each block of
  // eight rows of the table (NaNs left out: a NaN operand of min gives the
  // running least, its second operand).
  static void farABlockLeastLanes(const float* table, int stride, int nA, int rows,
                                  float* blocks) {
    const __m256 inf = _mm256_set1_ps(kPadding);
    for (int k = 0; kScanBlock * k < nA; ++k) {
      const int end = std::min(nA, kScanBlock * (k + 1));
      for (int w = 0; w < rows; w += 8) {
        __m256 least = inf;
        for (int i = kScanBlock * k; i < end; ++i) {
          least = _mm256_min_ps(_mm256_loadu_ps(table + stride * i + w), least);
        }
        _mm256_storeu_ps(blocks + stride * k + w, least);
      }
    }
  }

  // farAMinimaLanes: four rows at a time, s = U + P[S i + f] as doubles in
  // the order of scalarFarAMinima, each lane keeping its first minimiser
  // (strict <), s there and the least s before it. G groups of four rows
  // take each i together: their chains of comparisons and blends are
  // independent, so interleaving them hides the chains' latency, and every
  // lane still sees its own sums in the order of i. With blocks, the groups
  // pass over a block of eight i where every lane's bound is above its
  // least so far (edgeMessageBody).
  template <int G>
  static void farAMinimaGroups(const float* table, const float* P, int stride, int nA, int f,
                               int q0, const float* blocks, const float* pBlocks,
                               int32_t* first, double* least, double* before) {
    const __m256d inf = _mm256_set1_pd(kPadding);
    __m256d lo[G], earlier[G], fi[G];
    for (int g = 0; g < G; ++g) {
      lo[g] = inf;
      earlier[g] = inf;
      fi[g] = _mm256_set1_pd(-1.0);
    }
    const float* rows = table + 4 * q0;
    for (int k = 0; kScanBlock * k < nA; ++k) {
      if (blocks != nullptr) {
        const __m256d p = _mm256_set1_pd(pBlocks[k]);
        const float* u = blocks + stride * k + 4 * q0;
        __m256d above = _mm256_cmp_pd(_mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(u)), p), lo[0],
                                      _CMP_GT_OQ);
        for (int g = 1; g < G; ++g) {
          above = _mm256_and_pd(above, _mm256_cmp_pd(_mm256_add_pd(_mm256_cvtps_pd(
                                                                       _mm_loadu_ps(u + 4 * g)),
                                                                   p),
                                                     lo[g], _CMP_GT_OQ));
        }
        if (_mm256_movemask_pd(above) == 0xF) continue;
      }
      const int end = std::min(nA, kScanBlock * (k + 1));
      for (int i = kScanBlock * k; i < end; ++i) {
        const __m256d p = _mm256_set1_pd(P[stride * i + f]);
        const __m256d index = _mm256_set1_pd(i);
        for (int g = 0; g < G; ++g) {
          const __m256d s =
              _mm256_add_pd(_mm256_cvtps_pd(_mm_load_ps(rows + stride * i + 4 * g)), p);
          const __m256d below = _mm256_cmp_pd(s, lo[g], _CMP_LT_OQ);
          earlier[g] = _mm256_blendv_pd(earlier[g], lo[g], below);
          lo[g] = _mm256_blendv_pd(lo[g], s, below);
          fi[g] = _mm256_blendv_pd(fi[g], index, below);
        }
      }
    }
    for (int g = 0; g < G; ++g) {
      const int at = 4 * (q0 + g);
      _mm_store_si128(reinterpret_cast<__m128i*>(first + at), _mm256_cvtpd_epi32(fi[g]));
      _mm256_store_pd(least + at, lo[g]);
      _mm256_store_pd(before + at, earlier[g]);
    }
  }
  static void farAMinimaLanes(const float* table, const float* P, int stride, int nA, int f,
                              int rows, const float* blocks, int32_t* first, double* least,
                              double* before) {
    alignas(32) float pBlocks[kMostScanBlocks];
    if (blocks != nullptr) scalarBlockLeast(P + f, nA, pBlocks, stride);
    constexpr int kInterleaved = 4;
    const int groups = (rows + 3) / 4;
    int q = 0;
    for (; q + kInterleaved <= groups; q += kInterleaved) {
      farAMinimaGroups<kInterleaved>(table, P, stride, nA, f, q, blocks, pBlocks, first, least,
                                     before);
    }
    for (; q < groups; ++q) {
      farAMinimaGroups<1>(table, P, stride, nA, f, q, blocks, pBlocks, first, least, before);
    }
  }

  // shortcutColumn: four rows at a time, the sums and roundings of the
  // scalar test; the lanes' verdicts as bits of the row sets.
  static void shortcutColumn(const double* least, const double* before, const double* bound,
                             double z, double zOthers, const double* correction,
                             double correctionB, int rows, float* values, RowSet& settled,
                             RowSet& aProven) {
    const __m256d zz = _mm256_set1_pd(z), oo = _mm256_set1_pd(zOthers);
    const __m256d cb = _mm256_set1_pd(correctionB);
    const __m128 largest = _mm_set1_ps(kLargestFloat);
    settled.clear();
    aProven.clear();
    for (int q = 0; 4 * q < rows; q += 16) {
      // Sixteen groups of four rows fill one 64-bit word of each set.
      uint64_t settledWord = 0, provenWord = 0;
      for (int k = 0; k < 16 && 4 * (q + k) < rows; ++k) {
        const int at = 4 * (q + k);
        const __m128 v = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_load_pd(least + at), zz));
        const __m128 earlier = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_load_pd(before + at), zz));
        const __m128 others = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_load_pd(bound + at), oo));
        const __m128 proven = _mm_and_ps(_mm_cmplt_ps(v, largest), _mm_cmpgt_ps(earlier, v));
        const __m128 settles = _mm_and_ps(proven, _mm_cmpgt_ps(others, v));
        provenWord |= static_cast<uint64_t>(_mm_movemask_ps(proven)) << (4 * k);
        settledWord |= static_cast<uint64_t>(_mm_movemask_ps(settles)) << (4 * k);
        const __m256d entry =
            _mm256_sub_pd(_mm256_sub_pd(_mm256_cvtps_pd(v), _mm256_load_pd(correction + at)), cb);
        _mm_store_ps(values + at, _mm256_cvtpd_ps(entry));
      }
      // Only the rows below `rows` (the lanes of a last group past them read
      // leftovers).
      const int real = rows - 4 * q;
      const uint64_t below = real >= 64 ? ~uint64_t{0} : (uint64_t{1} << real) - 1;
      settled.insertWord(q / 16, settledWord & below);
      aProven.insertWord(q / 16, provenWord & below);
    }
  }

  // storeScaled: blocks of eight rows by eight columns, scaledEntry on each
  // column of eight rows (doubles in halves), transposed in registers and
  // stored row by row, only the columns and rows of the message.
  static void storeScaled(const float* values, int rows, int columns, float mean, float* out,
                          int stride) {
    const __m256d m = _mm256_set1_pd(mean);
    const __m256 scale = _mm256_set1_ps(kMessageScale);
    for (int gr = 0; 8 * gr < rows; ++gr) {
      for (int gc = 0; 8 * gc < columns; ++gc) {
        __m256 c[8];
        for (int k = 0; k < 8; ++k) {
          const __m256 v = _mm256_load_ps(values + stride * (8 * gc + k) + 8 * gr);
          const __m128 low = _mm256_cvtpd_ps(_mm256_sub_pd(lowHalf(v), m));
          const __m128 high = _mm256_cvtpd_ps(_mm256_sub_pd(highHalf(v), m));
          c[k] = _mm256_mul_ps(_mm256_set_m128(high, low), scale);
        }
        transpose8x8(c);
        const __m256i keep = lanesBelow(columns - 8 * gc);
        for (int k = 0; k < 8 && 8 * gr + k < rows; ++k) {
          _mm256_maskstore_ps(out + stride * (8 * gr + k) + 8 * gc, keep, c[k]);
        }
      }
    }
  }

  template <MoveSum kSum>
  static int firstLeast(const float* a, const float* b, double s, int n) {
    const __m256d constant = _mm256_set1_pd(s);
    const __m128 padding = _mm_set1_ps(kPadding);
    __m128 candidates[kMaxLabelCount / 4];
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

// The candidates four at a time as double sums ((h + s) + A) + B in the
// scalar order; s, the smoothness term of l and k, is exact as a double. The
// least candidate is found among the double sums and rounded to single
// precision once: rounding is non-decreasing, so the least of the rounded
// candidates is the rounding of the least sum (and when that is not below
// the largest finite float, no rounded candidate is). Sums are folded with
// minpd(sum, least), which returns `least` when the sum is NaN, so a NaN
// never enters a minimum (as in the scalar loop).
//
// Whichever pixel anchors the cluster messages (the sender for kDownRight,
// the receiver for kUpLeft), the row of its i-th candidate is row i of the
// compact message, and the other pixel's positions are its columns: a group
// of eight of them is one load.
struct Avx2NodeCandidates {
  // ((h + s) + a) + b for four lanes.
  static __m256d sum(__m256d h, __m256d s, __m256d a, __m256d b) {
    return _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(h, s), a), b);
  }

  // Folds eight candidates (h as two halves, s as two halves, a and b the
  // rows' entries) into the minima of their lower and upper four lanes.
  static void foldGroup(__m256d hLow, __m256d hHigh, __m256d sLow, __m256d sHigh, __m256 a,
                        __m256 b, __m256d& low, __m256d& high) {
    low = _mm256_min_pd(sum(hLow, sLow, lowHalf(a), lowHalf(b)), low);
    high = _mm256_min_pd(sum(hHigh, sHigh, highHalf(a), highHalf(b)), high);
  }

  // The smoothness terms of label w and group g of a list (`labels` its
  // labels) as two halves of doubles: the table's row where the list holds
  // every label (kAllLabels), else formed from the labels.
  template <bool kAllLabels>
  static void smoothnessGroup(const SmoothnessTerms& smooth, int w, int g, __m256i labels,
                              __m256d& low, __m256d& high) {
    if (kAllLabels) {
      const double* row = smooth.rowInDouble(w) + 8 * g;
      low = _mm256_load_pd(row);
      high = _mm256_load_pd(row + 4);
    } else {
      const __m256 s = smooth.of(w, labels);
      low = lowHalf(s);
      high = highHalf(s);
    }
  }

  // ScalarNodeCandidates::senderTerms eight candidates at a time: the four
  // terms loaded (compact: position by position; a group lies within the
  // stride) and added as doubles in the scalar order.
  static void senderTerms(const float* senderCost, const float* inA, const float* inB,
                          const float* inC, const LabelList& sender, float* h, int32_t* labels) {
    const __m256 inf = _mm256_set1_ps(kPadding);
    for (int g = 0; 8 * g < sender.count; ++g) {
      const __m256i k = listGroup(sender, g);
      _mm256_store_si256(reinterpret_cast<__m256i*>(labels + 8 * g), k);
      const __m256 terms[4] = {_mm256_loadu_ps(senderCost + 8 * g), _mm256_loadu_ps(inA + 8 * g),
                               _mm256_loadu_ps(inB + 8 * g), _mm256_loadu_ps(inC + 8 * g)};
      __m128 halves[2];
      for (int half = 0; half < 2; ++half) {
        const auto widen = [half](__m256 v) { return half == 0 ? lowHalf(v) : highHalf(v); };
        __m256d total = _mm256_add_pd(widen(terms[0]), widen(terms[1]));
        total = _mm256_add_pd(total, widen(terms[2]));
        halves[half] = _mm256_cvtpd_ps(_mm256_add_pd(total, widen(terms[3])));
      }
      _mm256_store_ps(h + 8 * g,
                      _mm256_blendv_ps(inf, _mm256_set_m128(halves[1], halves[0]),
                                       _mm256_castsi256_ps(lanesBelow(sender.count - 8 * g))));
    }
  }

  template <MessageDirection D>
  static void leastCandidates(const float* h, const int32_t* labels, int n,
                              const LabelList& receiver, const float* clusterMsgA,
                              const float* clusterMsgB, const SmoothnessTable& smoothness,
                              int stride, float* least) {
    const int labelCount = smoothness.labels();
    if (D == MessageDirection::kUpLeft) {
      if (n == labelCount) {
        receiverRows<true>(h, labels, n, receiver, clusterMsgA, clusterMsgB, smoothness, stride,
                           least);
      } else {
        receiverRows<false>(h, labels, n, receiver, clusterMsgA, clusterMsgB, smoothness, stride,
                            least);
      }
    } else {
      if (receiver.count == labelCount) {
        senderRows<true>(h, labels, n, receiver, clusterMsgA, clusterMsgB, smoothness, stride,
                         least);
      } else {
        senderRows<false>(h, labels, n, receiver, clusterMsgA, clusterMsgB, smoothness, stride,
                          least);
      }
    }
  }

  // kUpLeft: the receiver anchors; rows of the receiver's positions, lanes
  // over the sender's candidates (kAllLabels: the sender has every label).
  template <bool kAllLabels>
  static void receiverRows(const float* h, const int32_t* labels, int n,
                           const LabelList& receiver, const float* clusterMsgA,
                           const float* clusterMsgB, const SmoothnessTable& smoothness,
                           int stride, float* least) {
    const __m256d inf = _mm256_set1_pd(kPadding);
    const SmoothnessTerms smooth(smoothness);
    const int groups = (n + 7) / 8;
    alignas(32) double hd[kMaxLabelCount];  // h as doubles
    for (int i = 0; i < 8 * groups; i += 4) {
      _mm256_store_pd(hd + i, _mm256_cvtps_pd(_mm_load_ps(h + i)));
    }
    for (int il = 0; il < receiver.count; ++il) {
      const int l = receiver.labels[il];
      const float* rowA = clusterMsgA + stride * il;
      const float* rowB = clusterMsgB + stride * il;
      __m256d low = inf, high = inf;
      for (int g = 0; g < groups; ++g) {
        __m256d sLow, sHigh;
        smoothnessGroup<kAllLabels>(
            smooth, l, g, _mm256_load_si256(reinterpret_cast<const __m256i*>(labels + 8 * g)),
            sLow, sHigh);
        foldGroup(_mm256_load_pd(hd + 8 * g), _mm256_load_pd(hd + 8 * g + 4), sLow, sHigh,
                  _mm256_loadu_ps(rowA + 8 * g), _mm256_loadu_ps(rowB + 8 * g), low, high);
      }
      least[il] = static_cast<float>(lowestOfFour(_mm256_min_pd(high, low)));
    }
  }

  // kDownRight: the sender anchors; rows of the sender's positions, lanes
  // over the receiver's positions, each lane folding its own minimum over
  // the senders; two groups of receivers per walk over the senders
  // (kAllLabels: the receiver has every label).
  template <bool kAllLabels>
  static void senderRows(const float* h, const int32_t* labels, int n, const LabelList& receiver,
                         const float* clusterMsgA, const float* clusterMsgB,
                         const SmoothnessTable& smoothness, int stride, float* least) {
    const __m256d inf = _mm256_set1_pd(kPadding);
    const SmoothnessTerms smooth(smoothness);
    const int groups = (receiver.count + 7) / 8;
    for (int g = 0; g < groups; g += 2) {
      const bool second = g + 1 < groups;
      const __m256i l0 = listGroup(receiver, g);
      const __m256i l1 = second ? listGroup(receiver, g + 1) : l0;
      __m256d low0 = inf, high0 = inf, low1 = inf, high1 = inf;
      for (int i = 0; i < n; ++i) {
        const int k = labels[i];
        const float* rowA = clusterMsgA + stride * i + 8 * g;
        const float* rowB = clusterMsgB + stride * i + 8 * g;
        const __m256d hk = _mm256_set1_pd(h[i]);
        __m256d sLow, sHigh;
        smoothnessGroup<kAllLabels>(smooth, k, g, l0, sLow, sHigh);
        foldGroup(hk, hk, sLow, sHigh, _mm256_loadu_ps(rowA), _mm256_loadu_ps(rowB), low0,
                  high0);
        if (second) {
          smoothnessGroup<kAllLabels>(smooth, k, g + 1, l1, sLow, sHigh);
          foldGroup(hk, hk, sLow, sHigh, _mm256_loadu_ps(rowA + 8), _mm256_loadu_ps(rowB + 8),
                    low1, high1);
        }
      }
      _mm_store_ps(least + 8 * g, _mm256_cvtpd_ps(low0));
      _mm_store_ps(least + 8 * g + 4, _mm256_cvtpd_ps(high0));
      if (second) {
        _mm_store_ps(least + 8 * g + 8, _mm256_cvtpd_ps(low1));
        _mm_store_ps(least + 8 * g + 12, _mm256_cvtpd_ps(high1));
      }
    }
  }
};

}  // namespace

template <MessageDirection D>
void sendNodeMessageAvx2(const NodeMessageInputs& in, const NodeLists& lists,
                         const SmoothnessTable& smoothness, int stride) {
  nodeMessageBody<D, Avx2NodeCandidates>(in, lists, smoothness, stride);
}

template <MessageDirection D>
void sendEdgeMessageAvx2(const EdgeMessageInputs& in, const EdgeLists& lists,
                         const ClusterSmoothness& smoothness, EdgeKernelScratch& scratch) {
  edgeMessageBody<D, Avx2Moves>(in, lists, smoothness, scratch);
}

template void sendNodeMessageAvx2<MessageDirection::kDownRight>(const NodeMessageInputs&,
                                                                const NodeLists&,
                                                                const SmoothnessTable&, int);
template void sendNodeMessageAvx2<MessageDirection::kUpLeft>(const NodeMessageInputs&,
                                                             const NodeLists&,
                                                             const SmoothnessTable&, int);
template void sendEdgeMessageAvx2<MessageDirection::kDownRight>(const EdgeMessageInputs&,
                                                                const EdgeLists&,
                                                                const ClusterSmoothness&,
                                                                EdgeKernelScratch&);
template void sendEdgeMessageAvx2<MessageDirection::kUpLeft>(const EdgeMessageInputs&,
                                                             const EdgeLists&,
                                                             const ClusterSmoothness&,
                                                             EdgeKernelScratch&);

float compactPairSearchAvx2(const CompactPairSearchInput& input, int& d, int& f) {
  return pairSearchBody<Avx2Moves>(input, d, f);
}

}  // namespace kestrel::detail
