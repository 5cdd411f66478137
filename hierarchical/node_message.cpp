#include "hierarchical/node_message.h"

#include "core/message_ops.h"
#include "core/smoothness.h"

namespace kestrel::detail {

template <MessageDirection D>
void sendNodeMessage(const NodeMessageInputs& in, const NodeCandidates<const uint8_t*>& masks) {
  const uint8_t* senderMask = masks.sender;
  const uint8_t* receiverMask = masks.receiver;
  float* out = in.out;
  float h[kLabelCount] = {};     // the sender's local sum
  float cand[kLabelCount] = {};  // candidates for one receiver label

  bool senderHasLabel = false;
  for (int k = 0; k < kLabelCount; ++k) {
    if (senderMask[k] == 0) continue;
    h[k] = static_cast<float>(static_cast<double>(in.senderCost[k]) + in.inA[k] + in.inB[k] +
                              in.inC[k]);
    senderHasLabel = true;
  }
  if (!senderHasLabel) return;

  for (int l = 0; l < kLabelCount; ++l) {
    if (receiverMask[l] == 0) continue;
    for (int k = 0; k < kLabelCount; ++k) {
      if (senderMask[k] == 0) continue;
      const int i = pairTableIndex<D>(l, k);
      cand[k] = static_cast<float>(static_cast<double>(h[k]) + defaultSmoothness()(l, k) +
                                   in.clusterMsgA[i] + in.clusterMsgB[i]);
    }
    const int best = maskedArgMin(cand, senderMask);
    if (best >= 0) out[l] = cand[best];  // none only for non-finite candidates
  }

  normalizeNodeMessage(out, receiverMask);
}

template void sendNodeMessage<MessageDirection::kDownRight>(const NodeMessageInputs&,
                                                            const NodeCandidates<const uint8_t*>&);
template void sendNodeMessage<MessageDirection::kUpLeft>(const NodeMessageInputs&,
                                                         const NodeCandidates<const uint8_t*>&);

}  // namespace kestrel::detail
