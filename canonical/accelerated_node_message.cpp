/*
 * Computes a node message either on an AVX2 path or with the reference canonicalNodeMessage. The
 * AVX2 path sums the sender-side inputs once per sender label in double. For each receiving label
 * it then takes the minimum over sender labels of that sum plus the smoothness term and both
 * cluster-message entries, rounds it once to float and normalises the message. The two directions
 * differ only in the cluster-table index, so one walks rows by sender label and the other by
 * receiving label.
 */
#include "canonical/accelerated_node_message.h"

#include "canonical/canonical_node_message.h"
#include "canonical/message_normalisation.h"
#include "core/kernel_dispatch.h"
#include "core/smoothness.h"

#if defined(STEREO_AVX2_KERNELS)
#include <immintrin.h>
#endif

namespace kestrel::detail {
namespace {

#if defined(STEREO_AVX2_KERNELS)
// The target attribute allows AVX2 here without building the whole file for AVX2; these functions
// run only when the dispatch has selected the AVX2 policy.
#define STEREO_AVX2 __attribute__((target("avx2")))

STEREO_AVX2 inline __m256d widen(const float* four) { return _mm256_cvtps_pd(_mm_loadu_ps(four)); }

// out[l] = min_k ((h[k] + S(l, k)) + clusterMsgA[i]) + clusterMsgB[i], i = pairTableIndex<D>(l, k),
// h[k] = ((cost[k] + inA[k]) + inB[k]) + inC[k]; all in double, one rounding per entry.
template <MessageDirection D>
STEREO_AVX2 void nodeMessageAvx2(const float* senderCost, const float* inA, const float* inB,
                                 const float* inC, const float* clusterMsgA,
                                 const float* clusterMsgB, float* out) {
  // Aligned to 32 bytes because it is written and read with the aligned _mm256_store_pd and
  // _mm256_load_pd.
  alignas(32) double h[kLabelCount];
  for (int c = 0; c < kLabelCount; c += 4) {
    const __m256d sum = _mm256_add_pd(
        _mm256_add_pd(_mm256_add_pd(widen(senderCost + c), widen(inA + c)), widen(inB + c)),
        widen(inC + c));
    _mm256_store_pd(h + c, sum);
  }
  const float* S = kSmoothness.data();
  if (D == MessageDirection::kDownRight) {
    // i = 16 k + l: row k of the cluster tables runs over the receiving labels.
    __m256d least[4];
    for (int k = 0; k < kLabelCount; ++k) {
      const __m256d hk = _mm256_broadcast_sd(h + k);
      for (int c = 0; c < 4; ++c) {
        const int i = kLabelCount * k + 4 * c;
        const __m256d candidate = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(hk, _mm256_cvtps_pd(_mm_load_ps(S + i))), widen(clusterMsgA + i)),
            widen(clusterMsgB + i));
        // The first sender label seeds each minimum, so no infinity start value is needed.
        least[c] = k == 0 ? candidate : _mm256_min_pd(least[c], candidate);
      }
    }
    // Four groups of four lanes cover the 16 labels the index comments assume; each double minimum
    // is rounded only here.
    for (int c = 0; c < 4; ++c) _mm_storeu_ps(out + 4 * c, _mm256_cvtpd_ps(least[c]));
  } else {
    // i = 16 l + k: row l of the cluster tables runs over the sender labels.
    for (int l = 0; l < kLabelCount; ++l) {
      __m256d candidate[4];
      for (int c = 0; c < 4; ++c) {
        const int i = kLabelCount * l + 4 * c;
        candidate[c] = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_load_pd(h + 4 * c), _mm256_cvtps_pd(_mm_load_ps(S + i))),
                          widen(clusterMsgA + i)),
            widen(clusterMsgB + i));
      }
      // Reduces the 16 candidates to one: lane-wise minima first, then the two halves, then the
      // last pair.
      const __m256d m4 = _mm256_min_pd(_mm256_min_pd(candidate[0], candidate[1]),
                                       _mm256_min_pd(candidate[2], candidate[3]));
      const __m128d m2 = _mm_min_pd(_mm256_castpd256_pd128(m4), _mm256_extractf128_pd(m4, 1));
      const __m128d m1 = _mm_min_sd(m2, _mm_unpackhi_pd(m2, m2));
      out[l] = static_cast<float>(_mm_cvtsd_f64(m1));
    }
  }
  normalizeCanonicalNodeMessageInSingle(out);
}
#undef STEREO_AVX2
#endif

}  // namespace

template <MessageDirection D>
void acceleratedCanonicalNodeMessage(const NodeMessageInputs& in) {
#if defined(STEREO_AVX2_KERNELS)
  if (selectedKernelPolicy() == KernelPolicy::kAvx2) {
    nodeMessageAvx2<D>(in.senderCost, in.inA, in.inB, in.inC, in.clusterMsgA, in.clusterMsgB,
                       in.out);
    return;
  }
#endif
  // Runs when AVX2 is not built or not selected.
  canonicalNodeMessage<D>(in);
}

template void acceleratedCanonicalNodeMessage<MessageDirection::kDownRight>(
    const NodeMessageInputs&);
template void acceleratedCanonicalNodeMessage<MessageDirection::kUpLeft>(const NodeMessageInputs&);

}  // namespace kestrel::detail
