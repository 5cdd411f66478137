// The AVX2 instantiation of the edge kernel and pair search. This file is
// compiled with -mavx2 -mno-fma (and, like everything, -ffp-contract=off): no
// fused operation can change a rounding. It is compiled only in x86 builds
// (STEREO_AVX2_KERNELS) and runs only when the kernel dispatch selects the
// AVX2 policy, i.e. on a CPU with AVX2 (core/kernel_dispatch.h).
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

namespace kestrel::detail {

namespace {

// The least of four doubles, none of them NaN.
inline double horizontalMin(__m256d v) {
  __m128d m = _mm_min_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  m = _mm_min_pd(m, _mm_unpackhi_pd(m, m));
  return _mm_cvtsd_f64(m);
}

// Lanes whose label lies in the upper half of a 16-float vector (label > 7).
inline __m256 upperLabels(__m256i labels) {
  return _mm256_castsi256_ps(_mm256_cmpgt_epi32(labels, _mm256_set1_epi32(7)));
}

// Entries of one 16-float vector at eight labels, `upper` from upperLabels.
inline __m256 pickEntries(const float* vector, __m256i labels, __m256 upper) {
  return _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(vector), labels),
                          _mm256_permutevar8x32_ps(_mm256_loadu_ps(vector + 8), labels), upper);
}

// Lanes of group g (eight candidates) of a list that hold a candidate.
inline __m256i groupInside(const LabelList& list, int g) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(list.count - 8 * g),
                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The smoothness terms (core/smoothness.h) of `label` and the eight labels
// of group g of a list of `count` candidates (`labels` and `upper` from
// listGroup and upperLabels): entries of the table's row of `label`, picked,
// or read in order when the list holds every label.
inline __m256 smoothnessTerms(int label, int count, int g, __m256i labels, __m256 upper) {
  const float* row = defaultSmoothness().row(label);
  if (count == kLabelCount) return _mm256_loadu_ps(row + 8 * g);
  return pickEntries(row, labels, upper);
}

// Labels of group g of a list as 32-bit lanes, 0 past its count.
inline __m256i listGroup(const LabelList& list, int g) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(list.labels + 8 * g));
  return _mm256_and_si256(_mm256_cvtepu8_epi32(bytes), groupInside(list, g));
}

struct Avx2Moves {
  // packFarPixelTermsScalar eight candidates at a time: the labels widened
  // from the list, the three terms picked by lane-wise permutes and widened
  // to double; lanes past the candidates get label 0 and terms 0. Only the
  // groups the readers use are filled (both when there are more than eight
  // candidates).
  static void packFarPixelTerms(const LabelList& list, const float* cost, const float* into1,
                                const float* into2, FarPixelTerms& terms) {
    terms.list = &list;
    const int groups = list.count > 8 ? 2 : 1;
    for (int g = 0; g < groups; ++g) {
      const __m256i labels = listGroup(list, g);
      _mm256_store_si256(reinterpret_cast<__m256i*>(terms.labels + 8 * g), labels);
      const __m256 upper = upperLabels(labels);
      const __m256 keep = _mm256_castsi256_ps(groupInside(list, g));
      const std::pair<const float*, double*> fields[] = {
          {cost, terms.cost}, {into1, terms.into1}, {into2, terms.into2}};
      for (const auto& [source, target] : fields) {
        const __m256 picked = _mm256_and_ps(pickEntries(source, labels, upper), keep);
        _mm256_store_pd(target + 8 * g, _mm256_cvtps_pd(_mm256_castps256_ps128(picked)));
        _mm256_store_pd(target + 8 * g + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(picked, 1)));
      }
    }
  }

  // buildPackedFarVector eight candidates at a time: the five terms as
  // doubles added in the scalar order, the sums rounded to single precision;
  // lanes past the candidates become +inf (the vector is padded to 16).
  // The smoothness terms are picked from the table's row of w. The side
  // entries of a near-anchored side edge (the row of w, columns z) lie in one
  // row and are picked by permutes;
  // those of a far-anchored one (the rows of the z, column w) lie in one
  // column and are loaded one by one (faster here than a gather
  // instruction).
  template <MessageDirection D>
  static void buildFarVector(int w, int wAt, const FarPixelTerms& terms, const float* sideMsg,
                             float* far) {
    const int n = terms.list->count;
    const __m256 inf = _mm256_set1_ps(kPadding);
    const float* row = sideMsg + kLabelCount * wAt;
    for (int i = 0; i < kLabelCount; i += 8) {
      if (i >= n) {
        _mm256_store_ps(far + i, inf);
        continue;
      }
      const __m256i labels = _mm256_load_si256(reinterpret_cast<const __m256i*>(terms.labels + i));
      const __m256 upper = upperLabels(labels);
      const __m256 smoothness = smoothnessTerms(w, n, i / 8, labels, upper);
      __m256 side;
      if (D == MessageDirection::kUpLeft) {
        side = pickEntries(row, labels, upper);
      } else {
        // Rows i .. i + 7: a compact message holds whole groups of eight
        // rows (compactEdgeRows); lanes past the candidates are dropped below.
        const float* column = sideMsg + kLabelCount * i + w;
        side = _mm256_setr_ps(column[0], column[kLabelCount], column[2 * kLabelCount],
                              column[3 * kLabelCount], column[4 * kLabelCount],
                              column[5 * kLabelCount], column[6 * kLabelCount],
                              column[7 * kLabelCount]);
      }
      __m128 rounded[2];
      for (int h = 0; h < 2; ++h) {
        const __m128 s = h == 0 ? _mm256_castps256_ps128(smoothness)
                                : _mm256_extractf128_ps(smoothness, 1);
        const __m128 e = h == 0 ? _mm256_castps256_ps128(side) : _mm256_extractf128_ps(side, 1);
        __m256d sum = _mm256_cvtps_pd(s);
        sum = _mm256_add_pd(sum, _mm256_load_pd(terms.cost + i + 4 * h));
        sum = _mm256_add_pd(sum, _mm256_load_pd(terms.into1 + i + 4 * h));
        sum = _mm256_add_pd(sum, _mm256_load_pd(terms.into2 + i + 4 * h));
        sum = _mm256_add_pd(sum, _mm256_cvtps_pd(e));
        rounded[h] = _mm256_cvtpd_ps(sum);
      }
      _mm256_store_ps(far + i,
                      _mm256_blendv_ps(inf, _mm256_set_m128(rounded[1], rounded[0]),
                                       _mm256_castsi256_ps(groupInside(*terms.list, i / 8))));
    }
  }

  // buildPackedPairTable eight entries at a time: each row of the opposite
  // message is loaded as two halves and its entries at the candidates of b'
  // picked by lane-wise permutes; min(|x' - y'|, 10) is formed on integers.
  // Lanes past the candidates are set to 0.
  static void buildPairTable(const LabelList& farA, const FarPixelTerms& termsB,
                             const float* oppositeMsg, float* P) {
    const int chunks = termsB.list->count > 8 ? 2 : 1;
    __m256i labels[2];
    __m256 upper[2], inside[2];
    for (int k = 0; k < chunks; ++k) {
      labels[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(termsB.labels + 8 * k));
      upper[k] = upperLabels(labels[k]);
      inside[k] = _mm256_castsi256_ps(groupInside(*termsB.list, k));
    }
    for (int i = 0; i < farA.count; ++i) {
      const float* opposite = oppositeMsg + kLabelCount * i;
      for (int k = 0; k < chunks; ++k) {
        const __m256 smoothness =
            smoothnessTerms(farA.labels[i], termsB.list->count, k, labels[k], upper[k]);
        const __m256 sum = _mm256_add_ps(pickEntries(opposite, labels[k], upper[k]), smoothness);
        _mm256_storeu_ps(P + kLabelCount * i + 8 * k, _mm256_and_ps(sum, inside[k]));
      }
    }
    // farAMinima reads the rows up to a multiple of four.
    for (int i = farA.count; i < paddedCount(farA.count); ++i) {
      _mm256_storeu_ps(P + kLabelCount * i, _mm256_setzero_ps());
      _mm256_storeu_ps(P + kLabelCount * i + 8, _mm256_setzero_ps());
    }
  }

  // scalarLeastAndOthers on up to 16 floats, without branches per value:
  // values are read in groups of eight (U and Z are padded that far, the
  // pair rows are 16 wide), the lanes past n are taken as +inf, and
  // minps(v, inf) turns a NaN into +inf, which the scalar loop never takes
  // either. The scalar `others` is the least value at an index other than
  // `first`, i.e. the second smallest of the values counted with their
  // repeats; it is found together with the least by merging (smallest,
  // second smallest) pairs, lane against lane: the pairs of two sets give
  // min(a1, b1) and min(max(a1, b1), min(a2, b2)). `first` is the first
  // lane holding the least value.
  static void leastAndOthers(const float* values, int n, float& least, int& first,
                             float& others) {
    const __m256 inf = _mm256_set1_ps(kPadding);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 v0 = _mm256_min_ps(
        _mm256_blendv_ps(inf, _mm256_loadu_ps(values),
                         _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(n), lane))),
        inf);
    const __m256 v1 =
        n > 8 ? _mm256_min_ps(
                    _mm256_blendv_ps(
                        inf, _mm256_loadu_ps(values + 8),
                        _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(n - 8), lane))),
                    inf)
              : inf;
    const __m256 low8 = _mm256_min_ps(v0, v1);
    const __m256 high8 = _mm256_max_ps(v0, v1);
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
    const unsigned equal =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(v0, target, _CMP_EQ_OQ))) |
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(v1, target, _CMP_EQ_OQ))) << 8;
    first = __builtin_ctz(equal);
    least = m;
    others = _mm_cvtss_f32(high);
  }

  // scalarFarAMinima four double sums at a time: s(i) = U[i] + P[16i + f]
  // exactly as the scalar loop forms it. U is padded with +inf, so a lane
  // past nA holds +inf or NaN, neither of which is ever a minimum or equal to
  // one below +inf. minpd(s, m) returns m when s is NaN, as above.
  static void farAMinima(const float* U, const float* P, int nA, int f, int& first,
                         double& least, double& before) {
    const __m256d inf = _mm256_set1_pd(kPadding);
    __m256d s[kLabelCount / 4] = {inf, inf, inf, inf};
    __m256d m = inf;
    const int chunks = paddedCount(nA) / 4;
    for (int k = 0; k < chunks; ++k) {
      const float* column = P + kLabelCount * 4 * k + f;
      const __m128 p = _mm_setr_ps(column[0], column[kLabelCount], column[2 * kLabelCount],
                                   column[3 * kLabelCount]);
      s[k] = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(U + 4 * k)), _mm256_cvtps_pd(p));
      m = _mm256_min_pd(s[k], m);
    }
    const double lowest = horizontalMin(m);
    before = least = kPadding;
    first = -1;
    if (!(lowest < kPadding)) return;
    const __m256d target = _mm256_set1_pd(lowest);
    unsigned equal = 0;
    for (int k = 0; k < chunks; ++k) {
      equal |= static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(s[k], target, _CMP_EQ_OQ)))
               << (4 * k);
    }
    first = __builtin_ctz(equal);
    // The least s over the lanes before `first`.
    const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
    __m256d earlier = inf;
    for (int k = 0; 4 * k < first; ++k) {
      const __m256i keep = _mm256_cmpgt_epi64(_mm256_set1_epi64x(first - 4 * k), lane);
      earlier = _mm256_min_pd(_mm256_blendv_pd(inf, s[k], _mm256_castsi256_pd(keep)), earlier);
    }
    least = lowest;
    before = horizontalMin(earlier);
  }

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

// The candidates four at a time as double sums ((h + s) + A) + B in the
// scalar order; s, the smoothness term of l and k, is exact as a double. The least
// candidate is found among the double sums and rounded to single precision
// once: rounding is non-decreasing, so the least of the rounded candidates is
// the rounding of the least sum (and when that is not below the largest
// finite float, no rounded candidate is). Sums are folded with
// minpd(sum, least), which returns `least` when the sum is NaN, so a NaN
// never enters a minimum (as in the scalar loop).
//
// Whichever pixel anchors the cluster messages (the sender for
// kDownRight, the receiver for kUpLeft), the row
// of its i-th candidate is row i of the compact message; each row is loaded
// as two halves and its entries at the other pixel's labels picked by
// lane-wise permutes. When both pixels have all 16 labels the rows are read
// as they stand.
struct Avx2NodeCandidates {

  // ((h + s) + a) + b for four lanes.
  static __m256d sum(__m256d h, __m256d s, __m128 a, __m128 b) {
    return _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(h, s), _mm256_cvtps_pd(a)),
                         _mm256_cvtps_pd(b));
  }

  // Folds eight candidates (h as two halves, s their smoothness terms, a and
  // b the picked entries) into the minima of their lower and upper four lanes.
  static void foldGroup(__m256d hLow, __m256d hHigh, __m256 s, __m256 a, __m256 b, __m256d& low,
                        __m256d& high) {
    low = _mm256_min_pd(sum(hLow, _mm256_cvtps_pd(_mm256_castps256_ps128(s)),
                            _mm256_castps256_ps128(a), _mm256_castps256_ps128(b)),
                        low);
    high = _mm256_min_pd(sum(hHigh, _mm256_cvtps_pd(_mm256_extractf128_ps(s, 1)),
                             _mm256_extractf128_ps(a, 1), _mm256_extractf128_ps(b, 1)),
                         high);
  }

  // ScalarNodeCandidates::senderTerms eight candidates at a time: the four
  // terms picked by lane-wise permutes and added as doubles in the scalar
  // order; both arrays are stored whole, as the vector loads below read them.
  static void senderTerms(const float* senderCost, const float* inA, const float* inB,
                          const float* inC, const LabelList& sender, float* h, int32_t* labels) {
    const __m256 inf = _mm256_set1_ps(kPadding);
    for (int g = 0; g < 2; ++g) {
      const __m256i k = listGroup(sender, g);
      _mm256_store_si256(reinterpret_cast<__m256i*>(labels + 8 * g), k);
      if (sender.count <= 8 * g) {
        _mm256_store_ps(h + 8 * g, inf);
        continue;
      }
      const __m256 upper = upperLabels(k);
      const __m256 terms[4] = {pickEntries(senderCost, k, upper), pickEntries(inA, k, upper),
                               pickEntries(inB, k, upper), pickEntries(inC, k, upper)};
      __m128 halves[2];
      for (int half = 0; half < 2; ++half) {
        const auto widen = [half](__m256 v) {
          return _mm256_cvtps_pd(half == 0 ? _mm256_castps256_ps128(v)
                                           : _mm256_extractf128_ps(v, 1));
        };
        __m256d sum = _mm256_add_pd(widen(terms[0]), widen(terms[1]));
        sum = _mm256_add_pd(sum, widen(terms[2]));
        halves[half] = _mm256_cvtpd_ps(_mm256_add_pd(sum, widen(terms[3])));
      }
      _mm256_store_ps(h + 8 * g,
                      _mm256_blendv_ps(inf, _mm256_set_m128(halves[1], halves[0]),
                                       _mm256_castsi256_ps(groupInside(sender, g))));
    }
  }

  template <MessageDirection D>
  static void leastCandidates(const float* h, const int32_t* labels, int n,
                              const LabelList& receiver, const float* clusterMsgA,
                              const float* clusterMsgB, float* least) {
    if (n == kLabelCount && receiver.count == kLabelCount) {
      leastCandidatesAllLabels<D>(h, clusterMsgA, clusterMsgB, least);
      return;
    }
    const __m256d inf = _mm256_set1_pd(kPadding);
    if (D == MessageDirection::kUpLeft) {
      // Rows of the receiver's labels; lanes over the sender's candidates.
      const int chunks = n > 8 ? 2 : 1;
      __m256i k[2];
      __m256 upper[2];
      __m256d hLow[2], hHigh[2];
      for (int c = 0; c < chunks; ++c) {
        k[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(labels + 8 * c));
        upper[c] = upperLabels(k[c]);
        hLow[c] = _mm256_cvtps_pd(_mm_load_ps(h + 8 * c));
        hHigh[c] = _mm256_cvtps_pd(_mm_load_ps(h + 8 * c + 4));
      }
      for (int il = 0; il < receiver.count; ++il) {
        const int l = receiver.labels[il];
        const float* rowA = clusterMsgA + kLabelCount * il;
        const float* rowB = clusterMsgB + kLabelCount * il;
        __m256d low = inf, high = inf;
        for (int c = 0; c < chunks; ++c) {
          foldGroup(hLow[c], hHigh[c], smoothnessTerms(l, n, c, k[c], upper[c]),
                    pickEntries(rowA, k[c], upper[c]),
                    pickEntries(rowB, k[c], upper[c]), low, high);
        }
        least[il] = static_cast<float>(horizontalMin(_mm256_min_pd(high, low)));
      }
    } else {
      // Rows of the sender's labels; lanes over the receiver's candidates,
      // each lane folding its own minimum over the senders.
      const int chunks = receiver.count > 8 ? 2 : 1;
      __m256i l[2];
      __m256 upper[2];
      __m256d low[2], high[2];
      for (int c = 0; c < chunks; ++c) {
        l[c] = listGroup(receiver, c);
        upper[c] = upperLabels(l[c]);
        low[c] = high[c] = inf;
      }
      for (int i = 0; i < n; ++i) {
        const int k = labels[i];
        const float* rowA = clusterMsgA + kLabelCount * i;
        const float* rowB = clusterMsgB + kLabelCount * i;
        const __m256d hk = _mm256_set1_pd(h[i]);
        for (int c = 0; c < chunks; ++c) {
          foldGroup(hk, hk, smoothnessTerms(k, receiver.count, c, l[c], upper[c]),
                    pickEntries(rowA, l[c], upper[c]), pickEntries(rowB, l[c], upper[c]), low[c],
                    high[c]);
        }
      }
      alignas(32) float folded[kLabelCount];
      for (int c = 0; c < chunks; ++c) {
        _mm_store_ps(folded + 8 * c, _mm256_cvtpd_ps(low[c]));
        _mm_store_ps(folded + 8 * c + 4, _mm256_cvtpd_ps(high[c]));
      }
      for (int il = 0; il < receiver.count; ++il) least[il] = folded[il];
    }
  }

  // Both pixels with all 16 labels: position and label coincide, the rows
  // are read directly and s comes from the table.
  template <MessageDirection D>
  static void leastCandidatesAllLabels(const float* h, const float* clusterMsgA,
                                       const float* clusterMsgB, float* least) {
    const __m256d inf = _mm256_set1_pd(kPadding);
    if (D == MessageDirection::kUpLeft) {
      __m256d hk[4];
      for (int c = 0; c < 4; ++c) hk[c] = _mm256_cvtps_pd(_mm_load_ps(h + 4 * c));
      for (int l = 0; l < kLabelCount; ++l) {
        const float* rowA = clusterMsgA + kLabelCount * l;
        const float* rowB = clusterMsgB + kLabelCount * l;
        const double* s = defaultSmoothness().rowInDouble(l);
        __m256d m = inf;
        for (int c = 0; c < 4; ++c) {
          m = _mm256_min_pd(sum(hk[c], _mm256_load_pd(s + 4 * c),
                                _mm_loadu_ps(rowA + 4 * c),
                                _mm_loadu_ps(rowB + 4 * c)),
                            m);
        }
        least[l] = static_cast<float>(horizontalMin(m));
      }
    } else {
      __m256d m[4] = {inf, inf, inf, inf};
      for (int k = 0; k < kLabelCount; ++k) {
        const float* rowA = clusterMsgA + kLabelCount * k;
        const float* rowB = clusterMsgB + kLabelCount * k;
        const double* s = defaultSmoothness().rowInDouble(k);
        const __m256d hk = _mm256_set1_pd(h[k]);
        for (int c = 0; c < 4; ++c) {
          m[c] = _mm256_min_pd(sum(hk, _mm256_load_pd(s + 4 * c),
                                   _mm_loadu_ps(rowA + 4 * c),
                                   _mm_loadu_ps(rowB + 4 * c)),
                               m[c]);
        }
      }
      for (int c = 0; c < 4; ++c) _mm_storeu_ps(least + 4 * c, _mm256_cvtpd_ps(m[c]));
    }
  }
};

}  // namespace

template <MessageDirection D>
void sendNodeMessageAvx2(const NodeMessageInputs& in, const NodeLists& lists) {
  nodeMessageBody<D, Avx2NodeCandidates>(in, lists);
}

template <MessageDirection D>
void sendEdgeMessageAvx2(const EdgeMessageInputs& in, const EdgeLists& lists) {
  edgeMessageBody<D, Avx2Moves>(in, lists);
}

template void sendNodeMessageAvx2<MessageDirection::kDownRight>(const NodeMessageInputs&,
                                                                const NodeLists&);
template void sendNodeMessageAvx2<MessageDirection::kUpLeft>(const NodeMessageInputs&,
                                                             const NodeLists&);
template void sendEdgeMessageAvx2<MessageDirection::kDownRight>(const EdgeMessageInputs&,
                                                                const EdgeLists&);
template void sendEdgeMessageAvx2<MessageDirection::kUpLeft>(const EdgeMessageInputs&,
                                                             const EdgeLists&);

float compactPairSearchAvx2(const CompactPairSearchInput& input, int& d, int& f) {
  return pairSearchBody<Avx2Moves>(input, d, f);
}

}  // namespace kestrel::detail
