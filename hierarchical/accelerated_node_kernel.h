// Internal to the accelerated kernels: the one body of the node-message
// kernel, written over a "candidates" policy that supplies the inner minimum.
// accelerated_message_kernels.cpp instantiates it with the scalar policy below,
// accelerated_message_kernels_avx2.cpp (compiled for AVX2, without FMA) with a
// vector one; like accelerated_edge_kernel.h, everything here has internal linkage.
//
//   h[k]   = cost[k] + inA[k] + inB[k] + inC[k]                      active k of s
//   out[l] = min over active k of h[k] + S(l, k) + A[(k, l)] + B[(k, l)]
//   out    = 0.5 * (out - mean of out over the active l of t)
//
// on the compact layout (compact_fields.h): the costs of s and the node
// messages into s hold the entry of its i-th candidate k at i, so h[i] sums
// entry i of each; out, the message into t, holds that of t's il-th
// candidate l at il; the cluster messages A, B are compact at the level's
// stride S (accelerated_message_kernels.h): the entry of the sender's i-th and the
// receiver's il-th candidate is at e = pairTableIndex<D>(il, i, S), i.e.
// S i + il when the sender anchors the edge (kDownRight), S il + i when the
// receiver does (kUpLeft). The policy's leastCandidates gives, for every
// receiver position il, the least of the candidates
// float(((h[i] + S(l, k)) + A[e]) + B[e]) (double sums) that are strictly
// below the largest finite float, or a value not below it when there is none.
// Only that value is used, never its position: the reference kernel takes
// cand[maskedArgMin(cand)], the first least candidate, and all least
// candidates have the same value. A candidate is never -0 (h + S with S >= +0
// is not -0, and a sum that cancels to zero is +0), so a lane-wise minimum
// cannot pick a zero of the other sign either.
#pragma once

#include <cstdint>

#include "hierarchical/accelerated_edge_kernel.h"
#include "hierarchical/node_message.h"

namespace kestrel::detail {

// The AVX2 instantiations (accelerated_message_kernels_avx2.cpp), as those of
// accelerated_edge_kernel.h.
template <MessageDirection D>
void sendNodeMessageAvx2(const NodeMessageInputs& in, const NodeLists& lists,
                         const SmoothnessTable& smoothness, int stride);

namespace {

struct ScalarNodeCandidates {
  // h[i] = float(cost[i] + inA[i] + inB[i] + inC[i]) (double sums) and
  // labels[i] = k for the i-th candidate k of the sender, padded up to a
  // group of eight entries with +inf and label 0.
  static void senderTerms(const float* senderCost, const float* inA, const float* inB,
                          const float* inC, const LabelList& sender, float* h, int32_t* labels) {
    for (int i = 0; i < groupedCount(sender.count); ++i) {
      labels[i] = 0;
      h[i] = kPadding;
    }
    for (int i = 0; i < sender.count; ++i) {
      labels[i] = sender.labels[i];
      h[i] = static_cast<float>(static_cast<double>(senderCost[i]) + inA[i] + inB[i] + inC[i]);
    }
  }

  // `c < least ? c : least` keeps the earlier of equal values and never
  // takes a NaN.
  template <MessageDirection D>
  static void leastCandidates(const float* h, const int32_t* labels, int n,
                              const LabelList& receiver, const float* clusterMsgA,
                              const float* clusterMsgB, const SmoothnessTable& smoothness,
                              int stride, float* least) {
    for (int il = 0; il < receiver.count; ++il) {
      const int l = receiver.labels[il];
      float m = kLargestFloat;
      for (int i = 0; i < n; ++i) {
        const int e = pairTableIndex<D>(il, i, stride);
        const float candidate = static_cast<float>(static_cast<double>(h[i]) +
                                                   smoothness(l, labels[i]) + clusterMsgA[e] +
                                                   clusterMsgB[e]);
        m = candidate < m ? candidate : m;
      }
      least[il] = m;
    }
  }
};

// The policy's senderTerms gives h and the sender's labels, padded up to a
// group of eight entries with +inf and label 0: a padded candidate is +inf
// or NaN and never below the largest finite float, and its cluster entries
// lie in the row or column of position i < S, in bounds. Its
// leastCandidates gives least[il] for the il-th receiver label.
template <MessageDirection D, class Candidates>
inline void nodeMessageBody(const NodeMessageInputs& in, const NodeLists& lists,
                            const SmoothnessTable& smoothness, int stride) {
  const LabelList& sender = lists.sender;
  const LabelList& receiver = lists.receiver;
  float* out = in.out;
  const int n = sender.count;
  if (n == 0) return;
  alignas(32) float h[kMaxLabelCount];
  alignas(32) int32_t labels[kMaxLabelCount];
  Candidates::senderTerms(in.senderCost, in.inA, in.inB, in.inC, sender, h, labels);

  alignas(32) float least[kMaxLabelCount];
  Candidates::template leastCandidates<D>(h, labels, n, receiver, in.clusterMsgA, in.clusterMsgB,
                                          smoothness, stride, least);
  for (int il = 0; il < receiver.count; ++il) {
    // none only for non-finite candidates
    if (least[il] < kLargestFloat) out[il] = least[il];
  }

  // normalizeNodeMessage over the receiver's candidates. A sum of two floats
  // rounded from double is their float sum (see buildPackedPairTable).
  if (receiver.count == 0) return;
  float sum = 0.0f;
  for (int il = 0; il < receiver.count; ++il) sum += out[il];
  const float mean = static_cast<float>(static_cast<double>(sum) / receiver.count);
  for (int il = 0; il < receiver.count; ++il) {
    out[il] = kMessageScale * static_cast<float>(static_cast<double>(out[il]) - mean);
  }
}

}  // namespace
}  // namespace kestrel::detail
