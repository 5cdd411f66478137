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
#include "hierarchical/fast_node_kernel.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace stereo {

#if defined(__AVX2__)

namespace {

struct Avx2Moves {
  // buildPackedFarVector four candidates at a time: the five terms widened to
  // double and added in the scalar order, the sums rounded to single
  // precision; lanes past the candidates become +inf. min(|w - z|, 10) is
  // formed on integers and converted, which gives the float of smoothnessCost.
  // (No gathers: they are slow on some CPUs; the side entries are loaded one
  // by one.)
  template <SideAnchor kSide>
  static void buildFarVector(int w, const FarPixelTerms& terms, const float* sideMsg,
                             float* far) {
    const LabelList& list = *terms.list;
    const int n = list.count;
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i near = _mm_set1_epi32(w);
    const __m128i truncation = _mm_set1_epi32(kSmoothnessTruncation);
    for (int i = 0; i < n; i += 4) {
      const __m128i inside = _mm_cmplt_epi32(_mm_add_epi32(_mm_set1_epi32(i), lane),
                                             _mm_set1_epi32(n));
      const int32_t* z = terms.labels + i;
      const __m128i labels = _mm_load_si128(reinterpret_cast<const __m128i*>(z));
      const __m128 smoothness = _mm_cvtepi32_ps(
          _mm_min_epi32(_mm_abs_epi32(_mm_sub_epi32(labels, near)), truncation));
      const __m128 side =
          _mm_setr_ps(sideMsg[sideEntry<kSide>(w, z[0])], sideMsg[sideEntry<kSide>(w, z[1])],
                      sideMsg[sideEntry<kSide>(w, z[2])], sideMsg[sideEntry<kSide>(w, z[3])]);
      __m256d sum = _mm256_cvtps_pd(smoothness);
      sum = _mm256_add_pd(sum, _mm256_cvtps_pd(_mm_load_ps(terms.cost + i)));
      sum = _mm256_add_pd(sum, _mm256_cvtps_pd(_mm_load_ps(terms.into1 + i)));
      sum = _mm256_add_pd(sum, _mm256_cvtps_pd(_mm_load_ps(terms.into2 + i)));
      sum = _mm256_add_pd(sum, _mm256_cvtps_pd(side));
      const __m128 rounded = _mm256_cvtpd_ps(sum);
      _mm_store_ps(far + i, _mm_blendv_ps(_mm_set1_ps(kPadding), rounded,
                                          _mm_castsi128_ps(inside)));
    }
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

// The candidates of one receiver label l four sender labels at a time: the
// four terms widened to double and added in the scalar order
// ((h + s) + A) + B, rounded to single precision, and folded with minps,
// which returns its second operand when the first is NaN, so a NaN candidate
// never enters `least` (as in the scalar loop). min(|l - k|, 10) is formed on
// integers, as truncatedDistance. The cluster entries are loaded one by one.
struct Avx2NodeCandidates {
  template <NodeAnchor kAnchor>
  static float leastCandidate(const float* h, const int32_t* labels, int n, int l,
                              const float* clusterMsgA, const float* clusterMsgB) {
    const __m128i receiver = _mm_set1_epi32(l);
    const __m128i truncation = _mm_set1_epi32(kSmoothnessTruncation);
    __m128 least = _mm_set1_ps(kPadding);
    for (int i = 0; i < n; i += 4) {
      const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(labels + i));
      const __m128 smoothness = _mm_cvtepi32_ps(
          _mm_min_epi32(_mm_abs_epi32(_mm_sub_epi32(k, receiver)), truncation));
      const int e0 = clusterEntry<kAnchor>(labels[i], l);
      const int e1 = clusterEntry<kAnchor>(labels[i + 1], l);
      const int e2 = clusterEntry<kAnchor>(labels[i + 2], l);
      const int e3 = clusterEntry<kAnchor>(labels[i + 3], l);
      const __m128 a = _mm_setr_ps(clusterMsgA[e0], clusterMsgA[e1], clusterMsgA[e2], clusterMsgA[e3]);
      const __m128 b = _mm_setr_ps(clusterMsgB[e0], clusterMsgB[e1], clusterMsgB[e2], clusterMsgB[e3]);
      __m256d sum = _mm256_cvtps_pd(_mm_load_ps(h + i));
      sum = _mm256_add_pd(sum, _mm256_cvtps_pd(smoothness));
      sum = _mm256_add_pd(sum, _mm256_cvtps_pd(a));
      sum = _mm256_add_pd(sum, _mm256_cvtps_pd(b));
      least = _mm_min_ps(_mm256_cvtpd_ps(sum), least);
    }
    least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
    least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtss_f32(least);
  }
};

}  // namespace

void sendNodeMessageAvx2DownRight(const float* senderCost, const float* inA, const float* inB,
                                  const float* inC, const LabelList& sender,
                                  const LabelList& receiver, const float* clusterMsgA,
                                  const float* clusterMsgB, float* out) {
  nodeMessageBody<NodeAnchor::kSender, Avx2NodeCandidates>(senderCost, inA, inB, inC, sender,
                                                           receiver, clusterMsgA, clusterMsgB, out);
}

void sendNodeMessageAvx2UpLeft(const float* senderCost, const float* inA, const float* inB,
                               const float* inC, const LabelList& sender,
                               const LabelList& receiver, const float* clusterMsgA,
                               const float* clusterMsgB, float* out) {
  nodeMessageBody<NodeAnchor::kReceiver, Avx2NodeCandidates>(
      senderCost, inA, inB, inC, sender, receiver, clusterMsgA, clusterMsgB, out);
}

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
void sendNodeMessageAvx2DownRight(const float*, const float*, const float*, const float*,
                                  const LabelList&, const LabelList&, const float*, const float*,
                                  float*) {}
void sendNodeMessageAvx2UpLeft(const float*, const float*, const float*, const float*,
                               const LabelList&, const LabelList&, const float*, const float*,
                               float*) {}

#endif

}  // namespace stereo
