#include "hierarchical/edge_message.h"

#include <limits>

#include "core/message_ops.h"
#include "core/smoothness.h"

namespace kestrel::detail {

namespace {

bool hasActiveLabel(const uint8_t* mask) {
  for (int k = 0; k < kLabelCount; ++k) {
    if (mask[k] != 0) return true;
  }
  return false;
}

// farVector[z] = min(|w - z|, 10) + cost[z] + into1[z] + into2[z] + sideMsg[(w, z)]
// for every active z, w being the label at the near end of the side edge.
template <MessageDirection D>
void buildFarVector(int w, const uint8_t* farMask, const float* cost, const float* into1,
                    const float* into2, const float* sideMsg, float* farVector) {
  for (int z = 0; z < kLabelCount; ++z) {
    if (farMask[z] == 0) continue;
    farVector[z] = static_cast<float>(static_cast<double>(defaultSmoothness()(w, z)) + cost[z] +
                                      into1[z] + into2[z] + sideMsg[pairTableIndex<D>(w, z)]);
  }
}

}  // namespace

template <MessageDirection D>
void sendEdgeMessage(const EdgeMessageInputs& in, const EdgeCandidates<const uint8_t*>& masks) {
  const uint8_t* maskFarA = masks.farA;
  const uint8_t* maskFarB = masks.farB;
  const uint8_t* maskA = masks.a;
  const uint8_t* maskB = masks.b;
  float* out = in.out;
  if (!hasActiveLabel(maskFarA) || !hasActiveLabel(maskFarB)) return;

  float pairTable[kPairCount];         // P, over active (x', y')
  float farAVector[kLabelCount] = {};  // U, over active x', for the current row x
  float farBVector[kLabelCount] = {};  // Z, over active y', for the current column y

  // P[16x' + y'] = oppositeMsg[16x' + y'] + min(|x' - y'|, 10)
  for (int xf = 0; xf < kLabelCount; ++xf) {
    if (maskFarA[xf] == 0) continue;
    for (int yf = 0; yf < kLabelCount; ++yf) {
      if (maskFarB[yf] == 0) continue;
      const int i = kLabelCount * xf + yf;
      pairTable[i] =
          static_cast<float>(static_cast<double>(in.oppositeMsg[i]) + defaultSmoothness()(xf, yf));
    }
  }

  for (int x = 0; x < kLabelCount; ++x) {
    if (maskA[x] == 0) continue;
    buildFarVector<D>(x, maskFarA, in.costFarA, in.intoFarA1, in.intoFarA2, in.sideMsgA,
                      farAVector);
    int d = maskedArgMin(farAVector, maskFarA);  // carried from column to column of row x

    for (int y = 0; y < kLabelCount; ++y) {
      if (maskB[y] == 0) continue;
      buildFarVector<D>(y, maskFarB, in.costFarB, in.intoFarB1, in.intoFarB2, in.sideMsgB,
                        farBVector);
      int f = maskedArgMin(farBVector, maskFarB);
      if (d < 0 || f < 0) continue;  // only for non-finite inputs
      const float v = pairSearch(pairTable, farAVector, farBVector, maskFarA, maskFarB, d, f);
      out[kLabelCount * x + y] =
          static_cast<float>(static_cast<double>(v) - in.correctionA[x] - in.correctionB[y]);
    }
  }

  normalizeEdgeMessage(out, maskA, maskB);
}

template void sendEdgeMessage<MessageDirection::kDownRight>(const EdgeMessageInputs&,
                                                            const EdgeCandidates<const uint8_t*>&);
template void sendEdgeMessage<MessageDirection::kUpLeft>(const EdgeMessageInputs&,
                                                         const EdgeCandidates<const uint8_t*>&);

float pairSearch(const float* pairTable, const float* farAVector, const float* farBVector,
                 const uint8_t* maskFarA, const uint8_t* maskFarB, int& d, int& f) {
  const float* P = pairTable;
  const float* U = farAVector;
  const float* Z = farBVector;
  constexpr float kLargest = std::numeric_limits<float>::max();

  float best = static_cast<float>(static_cast<double>(P[kLabelCount * d + f]) + U[d] + Z[f]);
  for (int cycle = 1; cycle <= kPairSearchCycles; ++cycle) {
    // Move along a': the best x' for the current f.
    float smallest = kLargest;
    for (int xf = 0; xf < kLabelCount; ++xf) {
      if (maskFarA[xf] == 0) continue;
      const float candidate =
          static_cast<float>(static_cast<double>(U[xf]) + P[kLabelCount * xf + f] + Z[f]);
      if (candidate < smallest) {
        smallest = candidate;
        d = xf;
      }
    }
    // Move along b': the best y' for the new d.
    smallest = kLargest;
    for (int yf = 0; yf < kLabelCount; ++yf) {
      if (maskFarB[yf] == 0) continue;
      const float candidate =
          static_cast<float>(static_cast<double>(P[kLabelCount * d + yf]) + U[d] + Z[yf]);
      if (candidate < smallest) {
        smallest = candidate;
        f = yf;
      }
    }
    const double m = static_cast<double>(P[kLabelCount * d + f]) + U[d] + Z[f];
    if (!(best > m)) break;
    best = static_cast<float>(m);
  }
  return static_cast<float>(static_cast<double>(P[kLabelCount * d + f]) + U[d] + Z[f]);
}

}  // namespace kestrel::detail
