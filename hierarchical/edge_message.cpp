#include "hierarchical/edge_message.h"

#include <limits>
#include <vector>

#include "core/message_ops.h"

namespace kestrel::detail {

namespace {

bool hasActiveLabel(const uint8_t* mask, int labels) {
  for (int k = 0; k < labels; ++k) {
    if (mask[k] != 0) return true;
  }
  return false;
}

// farVector[z] = S(w, z) + cost[z] + into1[z] + into2[z] + sideMsg[(w, z)]
// for every active z, w being the label at the near end of the side edge and
// S the side edge's term.
template <MessageDirection D>
void buildFarVector(int w, const uint8_t* farMask, const float* cost, const float* into1,
                    const float* into2, const float* sideMsg, const SmoothnessTable& smoothness,
                    float* farVector) {
  const int n = smoothness.labels();
  for (int z = 0; z < n; ++z) {
    if (farMask[z] == 0) continue;
    farVector[z] = static_cast<float>(static_cast<double>(smoothness(w, z)) + cost[z] + into1[z] +
                                      into2[z] + sideMsg[pairTableIndex<D>(w, z, n)]);
  }
}

}  // namespace

template <MessageDirection D>
void sendEdgeMessage(const EdgeMessageInputs& in, const EdgeCandidates<const uint8_t*>& masks,
                     const ClusterSmoothness& smoothness) {
  const int n = smoothness.labels();
  const uint8_t* maskFarA = masks.farA;
  const uint8_t* maskFarB = masks.farB;
  const uint8_t* maskA = masks.a;
  const uint8_t* maskB = masks.b;
  float* out = in.out;
  if (!hasActiveLabel(maskFarA, n) || !hasActiveLabel(maskFarB, n)) return;

  std::vector<float> pairTable(static_cast<std::size_t>(n) * n);  // P, over active (x', y')
  float farAVector[kMaxLabelCount] = {};  // U, over active x', for the current row x
  float farBVector[kMaxLabelCount] = {};  // Z, over active y', for the current column y

  // P[Nx' + y'] = oppositeMsg[Nx' + y'] + So(x', y')
  for (int xf = 0; xf < n; ++xf) {
    if (maskFarA[xf] == 0) continue;
    for (int yf = 0; yf < n; ++yf) {
      if (maskFarB[yf] == 0) continue;
      const int i = n * xf + yf;
      pairTable[i] =
          static_cast<float>(static_cast<double>(in.oppositeMsg[i]) + smoothness.opposite(xf, yf));
    }
  }

  for (int x = 0; x < n; ++x) {
    if (maskA[x] == 0) continue;
    buildFarVector<D>(x, maskFarA, in.costFarA, in.intoFarA1, in.intoFarA2, in.sideMsgA,
                      smoothness.sideA, farAVector);
    int d = maskedArgMin(farAVector, maskFarA, n);  // carried from column to column of row x

    for (int y = 0; y < n; ++y) {
      if (maskB[y] == 0) continue;
      buildFarVector<D>(y, maskFarB, in.costFarB, in.intoFarB1, in.intoFarB2, in.sideMsgB,
                        smoothness.sideB, farBVector);
      int f = maskedArgMin(farBVector, maskFarB, n);
      if (d < 0 || f < 0) continue;  // only for non-finite inputs
      const float v =
          pairSearch(pairTable.data(), farAVector, farBVector, maskFarA, maskFarB, n, d, f);
      out[n * x + y] =
          static_cast<float>(static_cast<double>(v) - in.correctionA[x] - in.correctionB[y]);
    }
  }

  normalizeEdgeMessage(out, maskA, maskB, n);
}

template void sendEdgeMessage<MessageDirection::kDownRight>(const EdgeMessageInputs&,
                                                            const EdgeCandidates<const uint8_t*>&,
                                                            const ClusterSmoothness&);
template void sendEdgeMessage<MessageDirection::kUpLeft>(const EdgeMessageInputs&,
                                                         const EdgeCandidates<const uint8_t*>&,
                                                         const ClusterSmoothness&);

float pairSearch(const float* pairTable, const float* farAVector, const float* farBVector,
                 const uint8_t* maskFarA, const uint8_t* maskFarB, int labels, int& d, int& f) {
  const int n = labels;
  const float* P = pairTable;
  const float* U = farAVector;
  const float* Z = farBVector;
  constexpr float kLargest = std::numeric_limits<float>::max();

  float best = static_cast<float>(static_cast<double>(P[n * d + f]) + U[d] + Z[f]);
  for (int cycle = 1; cycle <= kPairSearchCycles; ++cycle) {
    // Move along a': the best x' for the current f.
    float smallest = kLargest;
    for (int xf = 0; xf < n; ++xf) {
      if (maskFarA[xf] == 0) continue;
      const float candidate =
          static_cast<float>(static_cast<double>(U[xf]) + P[n * xf + f] + Z[f]);
      if (candidate < smallest) {
        smallest = candidate;
        d = xf;
      }
    }
    // Move along b': the best y' for the new d.
    smallest = kLargest;
    for (int yf = 0; yf < n; ++yf) {
      if (maskFarB[yf] == 0) continue;
      const float candidate =
          static_cast<float>(static_cast<double>(P[n * d + yf]) + U[d] + Z[yf]);
      if (candidate < smallest) {
        smallest = candidate;
        f = yf;
      }
    }
    const double m = static_cast<double>(P[n * d + f]) + U[d] + Z[f];
    if (!(best > m)) break;
    best = static_cast<float>(m);
  }
  return static_cast<float>(static_cast<double>(P[n * d + f]) + U[d] + Z[f]);
}

}  // namespace kestrel::detail
