#include "canonical/canonical_edge_message.h"

#include "canonical/message_normalisation.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

// out[N x + y] = min_{x', y'} ( costFarA[x'] + costFarB[y'] + So(x', y')
//                  + Sa(x, x') + Sb(y, y') + intoFarA1[x'] + intoFarA2[x']
//                  + intoFarB1[y'] + intoFarB2[y'] + oppositeMsg[N x' + y']
//                  + sideMsgA[pairTableIndex<D>(x, x', N)]
//                  + sideMsgB[pairTableIndex<D>(y, y', N)] )
//                - correctionA[x] - correctionB[y],
// each candidate summed left to right in double precision and stored in
// single precision; the minimum is the first candidate, replaced by every
// later one (x' then y' ascending) that is strictly smaller; the subtraction
// is formed in double precision and stored in single precision. Then out is
// normalised.
template <MessageDirection D>
void canonicalEdgeMessage(const EdgeMessageInputs& in, const ClusterSmoothness& smoothness) {
  const int labels = smoothness.labels();
  const SmoothnessTable& So = smoothness.opposite;
  const SmoothnessTable& Sa = smoothness.sideA;
  const SmoothnessTable& Sb = smoothness.sideB;
  float candidates[kMaxLabelCount];  // the candidates of one x', at y'
  for (int x = 0; x < labels; ++x) {
    for (int y = 0; y < labels; ++y) {
      float least = 0.0f;
      for (int xp = 0; xp < labels; ++xp) {
        for (int yp = 0; yp < labels; ++yp) {
          candidates[yp] = static_cast<float>(
              static_cast<double>(in.costFarA[xp]) + in.costFarB[yp] + So(xp, yp) + Sa(x, xp) +
              Sb(y, yp) + in.intoFarA1[xp] + in.intoFarA2[xp] + in.intoFarB1[yp] +
              in.intoFarB2[yp] + in.oppositeMsg[labels * xp + yp] +
              in.sideMsgA[pairTableIndex<D>(x, xp, labels)] +
              in.sideMsgB[pairTableIndex<D>(y, yp, labels)]);
        }
        for (int yp = 0; yp < labels; ++yp) {
          if ((xp == 0 && yp == 0) || candidates[yp] < least) least = candidates[yp];
        }
      }
      in.out[labels * x + y] = static_cast<float>(static_cast<double>(least) -
                                                  in.correctionA[x] - in.correctionB[y]);
    }
  }
  normalizeCanonicalEdgeMessage(in.out, labels);
}

template void canonicalEdgeMessage<MessageDirection::kDownRight>(const EdgeMessageInputs&,
                                                                 const ClusterSmoothness&);
template void canonicalEdgeMessage<MessageDirection::kUpLeft>(const EdgeMessageInputs&,
                                                              const ClusterSmoothness&);

}  // namespace kestrel::detail
