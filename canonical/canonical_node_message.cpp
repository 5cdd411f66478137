#include "canonical/canonical_node_message.h"

#include "canonical/message_normalisation.h"

namespace kestrel::detail {

// out[l] = min_k ( cost_s[k] + inA[k] + inB[k] + inC[k] + S(l, k)
//                  + clusterMsgA[i] + clusterMsgB[i] ),  i = pairTableIndex<D>(l, k, N),
// the seven terms added left to right in double precision and each candidate
// stored in single precision; the minimum is the first candidate, replaced by
// every later one (k ascending) that is strictly smaller. Then out is
// normalised (mean-free, halved).
template <MessageDirection D>
void canonicalNodeMessage(const NodeMessageInputs& in, const SmoothnessTable& smoothness) {
  const int labels = smoothness.labels();
  for (int l = 0; l < labels; ++l) {
    float least = 0.0f;
    for (int k = 0; k < labels; ++k) {
      const int i = pairTableIndex<D>(l, k, labels);
      const float candidate = static_cast<float>(
          static_cast<double>(in.senderCost[k]) + in.inA[k] + in.inB[k] + in.inC[k] +
          smoothness(l, k) + in.clusterMsgA[i] + in.clusterMsgB[i]);
      if (k == 0 || candidate < least) least = candidate;
    }
    in.out[l] = least;
  }
  normalizeCanonicalNodeMessage(in.out, labels);
}

template void canonicalNodeMessage<MessageDirection::kDownRight>(const NodeMessageInputs&,
                                                                 const SmoothnessTable&);
template void canonicalNodeMessage<MessageDirection::kUpLeft>(const NodeMessageInputs&,
                                                              const SmoothnessTable&);

}  // namespace kestrel::detail
