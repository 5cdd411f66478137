/*
 * Builds one node message: the sender's local sums over its active labels, then, for each active
 * receiver label, the least candidate over the sender's active labels, then normalization over the
 * receiver's labels.
 */
#include "hierarchical/node_message.h"

#include "core/message_ops.h"

namespace kestrel::detail {

template <MessageDirection D>
void sendNodeMessage(const NodeMessageInputs& in, const NodeCandidates<const uint8_t*>& masks,
                     const SmoothnessTable& smoothness) {
  const int n = smoothness.labels();
  const uint8_t* senderMask = masks.sender;
  const uint8_t* receiverMask = masks.receiver;
  float* out = in.out;
  float h[kMaxLabelCount] = {};     // the sender's local sum
  float cand[kMaxLabelCount] = {};  // candidates for one receiver label

  bool senderHasLabel = false;
  for (int k = 0; k < n; ++k) {
    if (senderMask[k] == 0) continue;
    h[k] = static_cast<float>(static_cast<double>(in.senderCost[k]) + in.inA[k] + in.inB[k] +
                              in.inC[k]);
    senderHasLabel = true;
  }
  // With no active sender label, nothing was summed; returning here leaves out, normalization
  // included, untouched.
  if (!senderHasLabel) return;

  for (int l = 0; l < n; ++l) {
    if (receiverMask[l] == 0) continue;
    for (int k = 0; k < n; ++k) {
      if (senderMask[k] == 0) continue;
      // The pair table's layout depends on D: at N = 16, l = 2, k = 3, kDownRight reads i = 16*3 +
      // 2 = 50 and kUpLeft reads i = 16*2 + 3 = 35.
      const int i = pairTableIndex<D>(l, k, n);
      cand[k] = static_cast<float>(static_cast<double>(h[k]) + smoothness(l, k) +
                                   in.clusterMsgA[i] + in.clusterMsgB[i]);
    }
    const int best = maskedArgMin(cand, senderMask, n);
    // When no best is found, out[l] keeps its previous value.
    if (best >= 0) out[l] = cand[best];  // none only for non-finite candidates
  }

  normalizeNodeMessage(out, receiverMask, n);
}

// Explicit instantiations for both directions let callers link against the declaration alone.
template void sendNodeMessage<MessageDirection::kDownRight>(const NodeMessageInputs&,
                                                            const NodeCandidates<const uint8_t*>&,
                                                            const SmoothnessTable&);
template void sendNodeMessage<MessageDirection::kUpLeft>(const NodeMessageInputs&,
                                                         const NodeCandidates<const uint8_t*>&,
                                                         const SmoothnessTable&);

}  // namespace kestrel::detail
