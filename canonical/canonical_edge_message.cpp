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
void canonicalEdgeMessage(const float* intoFarA1, const float* intoFarA2, const float* intoFarB1,
                          const float* intoFarB2, const float* correctionA,
                          const float* correctionB, const float* oppositeMsg, const float* sideMsgA,
                          const float* sideMsgB, const float* costFarA, const float* costFarB,
                          float* out) {
  float candidateTable[kPairCount];
  for (int x = 0; x < kLabelCount; ++x) {
    for (int y = 0; y < kLabelCount; ++y) {
      for (int xp = 0; xp < kLabelCount; ++xp) {
        for (int yp = 0; yp < kLabelCount; ++yp) {
          candidateTable[kLabelCount * xp + yp] = static_cast<float>(
              static_cast<double>(costFarA[xp]) + costFarB[yp] + kSmoothness(xp, yp) +
              kSmoothness(x, xp) + kSmoothness(y, yp) + intoFarA1[xp] + intoFarA2[xp] +
              intoFarB1[yp] + intoFarB2[yp] + oppositeMsg[kLabelCount * xp + yp] +
              sideMsgA[pairTableIndex<D>(x, xp)] + sideMsgB[pairTableIndex<D>(y, yp)]);
        }
      }
      float least = candidateTable[0];
      for (int i = 1; i < kPairCount; ++i) {
        if (candidateTable[i] < least) least = candidateTable[i];
      }
      out[kLabelCount * x + y] =
          static_cast<float>(static_cast<double>(least) - correctionA[x] - correctionB[y]);
    }
  }
  normalizeCanonicalEdgeMessage(out);
}

template void canonicalEdgeMessage<MessageDirection::kDownRight>(
    const float*, const float*, const float*, const float*, const float*, const float*,
    const float*, const float*, const float*, const float*, const float*, float*);
template void canonicalEdgeMessage<MessageDirection::kUpLeft>(
    const float*, const float*, const float*, const float*, const float*, const float*,
    const float*, const float*, const float*, const float*, const float*, float*);

}  // namespace kestrel::detail
