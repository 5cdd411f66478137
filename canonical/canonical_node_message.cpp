#include "canonical/canonical_node_message.h"

#include "canonical/message_normalisation.h"
#include "core/smoothness.h"

namespace kestrel::detail {

// out[l] = min_k ( cost_s[k] + inA[k] + inB[k] + inC[k] + min(|l - k|, 10)
//                  + clusterMsgA[i] + clusterMsgB[i] ),  i = pairTableIndex<D>(l, k),
// the seven terms added left to right in double precision and each candidate
// stored once in single precision; then out is normalised (mean-free, halved).
template <MessageDirection D>
void canonicalNodeMessage(const NodeMessageInputs& in) {
  const float* senderCost = in.senderCost;
  const float* inA = in.inA;
  const float* inB = in.inB;
  const float* inC = in.inC;
  const float* clusterMsgA = in.clusterMsgA;
  const float* clusterMsgB = in.clusterMsgB;
  float* out = in.out;
  float candidateTable[kLabelCount];
  for (int l = 0; l < kLabelCount; ++l) {
    for (int k = 0; k < kLabelCount; ++k) {
      const int i = pairTableIndex<D>(l, k);
      candidateTable[k] =
          static_cast<float>(static_cast<double>(senderCost[k]) + inA[k] + inB[k] + inC[k] +
                             defaultSmoothness()(l, k) + clusterMsgA[i] + clusterMsgB[i]);
    }
    float least = candidateTable[0];
    for (int k = 1; k < kLabelCount; ++k) {
      if (candidateTable[k] < least) least = candidateTable[k];
    }
    out[l] = least;
  }
  normalizeCanonicalNodeMessage(out);
}

template void canonicalNodeMessage<MessageDirection::kDownRight>(const NodeMessageInputs&);
template void canonicalNodeMessage<MessageDirection::kUpLeft>(const NodeMessageInputs&);

}  // namespace kestrel::detail
