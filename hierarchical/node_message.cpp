#include "hierarchical/node_message.h"

#include "core/message_ops.h"
#include "core/smoothness.h"

namespace kestrel::detail {

namespace {

template <MessageDirection D>
void sendNodeMessage(const float* senderCost, const float* inA, const float* inB, const float* inC,
                     const uint8_t* senderMask, const uint8_t* receiverMask,
                     const float* clusterMsgA, const float* clusterMsgB, float* out) {
  float h[kLabelCount] = {};     // the sender's local sum
  float cand[kLabelCount] = {};  // candidates for one receiver label

  bool senderHasLabel = false;
  for (int k = 0; k < kLabelCount; ++k) {
    if (senderMask[k] == 0) continue;
    h[k] = static_cast<float>(static_cast<double>(senderCost[k]) + inA[k] + inB[k] + inC[k]);
    senderHasLabel = true;
  }
  if (!senderHasLabel) return;

  for (int l = 0; l < kLabelCount; ++l) {
    if (receiverMask[l] == 0) continue;
    for (int k = 0; k < kLabelCount; ++k) {
      if (senderMask[k] == 0) continue;
      const int i = pairTableIndex<D>(l, k);
      cand[k] = static_cast<float>(static_cast<double>(h[k]) + kSmoothness(l, k) +
                                   clusterMsgA[i] + clusterMsgB[i]);
    }
    const int best = maskedArgMin(cand, senderMask);
    if (best >= 0) out[l] = cand[best];  // none only for non-finite candidates
  }

  normalizeNodeMessage(out, receiverMask);
}

}  // namespace

void sendNodeMessageDownRight(const float* senderCost, const float* inA, const float* inB,
                              const float* inC, const uint8_t* senderMask,
                              const uint8_t* receiverMask, const float* clusterMsgA,
                              const float* clusterMsgB, float* out) {
  sendNodeMessage<MessageDirection::kDownRight>(senderCost, inA, inB, inC, senderMask,
                                                  receiverMask, clusterMsgA, clusterMsgB, out);
}

void sendNodeMessageUpLeft(const float* senderCost, const float* inA, const float* inB,
                           const float* inC, const uint8_t* senderMask, const uint8_t* receiverMask,
                           const float* clusterMsgA, const float* clusterMsgB, float* out) {
  sendNodeMessage<MessageDirection::kUpLeft>(senderCost, inA, inB, inC, senderMask,
                                                    receiverMask, clusterMsgA, clusterMsgB, out);
}

}  // namespace kestrel::detail
