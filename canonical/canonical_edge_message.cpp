#include "canonical/canonical_edge_message.h"

#include "canonical/message_normalisation.h"
#include "core/smoothness.h"

namespace kestrel::detail {

// out[16x + y] = min_{x', y'} ( costFarA[x'] + costFarB[y'] + min(|x' - y'|, 10)
//                  + min(|x - x'|, 10) + min(|y - y'|, 10) + intoFarA1[x'] + intoFarA2[x']
//                  + intoFarB1[y'] + intoFarB2[y'] + oppositeMsg[16x' + y']
//                  + sideMsgA[pairTableIndex<D>(x, x')] + sideMsgB[pairTableIndex<D>(y, y')] )
//                - correctionA[x] - correctionB[y],
// each candidate summed left to right in double precision and stored once in
// single precision, the subtraction likewise; then out is normalised.
template <MessageDirection D>
void canonicalEdgeMessage(const EdgeMessageInputs& in) {
  const float* intoFarA1 = in.intoFarA1;
  const float* intoFarA2 = in.intoFarA2;
  const float* intoFarB1 = in.intoFarB1;
  const float* intoFarB2 = in.intoFarB2;
  const float* oppositeMsg = in.oppositeMsg;
  const float* sideMsgA = in.sideMsgA;
  const float* sideMsgB = in.sideMsgB;
  const float* costFarA = in.costFarA;
  const float* costFarB = in.costFarB;
  float* out = in.out;
  float candidateTable[kPairCount];
  for (int x = 0; x < kLabelCount; ++x) {
    for (int y = 0; y < kLabelCount; ++y) {
      for (int xp = 0; xp < kLabelCount; ++xp) {
        for (int yp = 0; yp < kLabelCount; ++yp) {
          candidateTable[kLabelCount * xp + yp] = static_cast<float>(
              static_cast<double>(costFarA[xp]) + costFarB[yp] + defaultSmoothness()(xp, yp) +
              defaultSmoothness()(x, xp) + defaultSmoothness()(y, yp) + intoFarA1[xp] + intoFarA2[xp] +
              intoFarB1[yp] + intoFarB2[yp] + oppositeMsg[kLabelCount * xp + yp] +
              sideMsgA[pairTableIndex<D>(x, xp)] + sideMsgB[pairTableIndex<D>(y, yp)]);
        }
      }
      float least = candidateTable[0];
      for (int i = 1; i < kPairCount; ++i) {
        if (candidateTable[i] < least) least = candidateTable[i];
      }
      out[kLabelCount * x + y] =
          static_cast<float>(static_cast<double>(least) - in.correctionA[x] - in.correctionB[y]);
    }
  }
  normalizeCanonicalEdgeMessage(out);
}

template void canonicalEdgeMessage<MessageDirection::kDownRight>(const EdgeMessageInputs&);
template void canonicalEdgeMessage<MessageDirection::kUpLeft>(const EdgeMessageInputs&);

}  // namespace kestrel::detail
