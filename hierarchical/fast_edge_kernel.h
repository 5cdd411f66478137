// Internal to the accelerated kernels: the one body of the edge-message
// kernel and of the pair search, written over a "moves" policy that supplies
// the single move of the pair search. fast_message_kernels.cpp instantiates
// it with the scalar moves, fast_message_kernels_avx2.cpp (compiled for AVX2,
// without FMA) with the vector moves; everything here has internal linkage so
// that the two instantiations never merge.
//
// A move evaluates, for i < n,
//   kSumThenConstant: c[i] = (a[i] + b[i]) + s     (move along a': U[i] + PT[f][i] + Z[f])
//   kConstantThenSum: c[i] = (a[i] + s) + b[i]     (move along b': P[d][i] + U[d] + Z[i])
// in double precision, rounds each c[i] to single precision and returns the
// first i with the least c[i] among those strictly below the largest finite
// float, or -1 when there is none.
#pragma once

#include <cstdint>
#include <limits>

#include "hierarchical/fast_message_kernels.h"
#include "hierarchical/edge_message.h"
#include "hierarchical/message_ops.h"

namespace stereo {

// Every input of one edge message (roles as in edge_message.h).
struct EdgeMessageInputs {
  const LabelList* farA;
  const LabelList* farB;
  const LabelList* a;
  const LabelList* b;
  const float* intoFarA1;
  const float* intoFarA2;
  const float* intoFarB1;
  const float* intoFarB2;
  const float* correctionA;
  const float* correctionB;
  const float* oppositeMsg;
  const float* sideMsgA;
  const float* sideMsgB;
  const float* costFarA;
  const float* costFarB;
};

// The AVX2 instantiations (fast_message_kernels_avx2.cpp); only when the CPU
// has AVX2.
void sendEdgeMessageAvx2DownRight(const EdgeMessageInputs& inputs, float* out);
void sendEdgeMessageAvx2UpLeft(const EdgeMessageInputs& inputs, float* out);

namespace {

enum class MoveSum { kSumThenConstant, kConstantThenSum };

constexpr float kLargestFloat = std::numeric_limits<float>::max();
constexpr float kPadding = std::numeric_limits<float>::infinity();

// Packed vectors are padded up to this many entries.
constexpr int paddedCount(int n) { return (n + 3) & ~3; }

// Which end of a side edge is its anchor (see edge_message.h).
enum class SideAnchor {
  kFarPixel,   // sendEdgeMessageDownRight: sideMsgA[16x' + x]
  kNearPixel,  // sendEdgeMessageUpLeft:    sideMsgA[16x + x']
};

template <SideAnchor kSide>
constexpr int sideEntry(int near, int far) {
  return kSide == SideAnchor::kFarPixel ? kLabelCount * far + near : kLabelCount * near + far;
}

// First least of n packed values strictly below the largest finite float.
inline int firstLeastPacked(const float* values, int n) {
  float least = kLargestFloat;
  int result = -1;
  for (int i = 0; i < n; ++i) {
    if (values[i] < least) {
      least = values[i];
      result = i;
    }
  }
  return result;
}

template <class Moves>
inline float pairSearchBody(const CompactPairSearchInput& in, int& d, int& f) {
  const float* P = in.pairTable;
  const float* PT = in.pairTableTransposed;
  const float* U = in.farAVector;
  const float* Z = in.farBVector;

  float best = static_cast<float>(static_cast<double>(P[kLabelCount * d + f]) + U[d] + Z[f]);
  // Within one search the move along a' depends on f alone and the move along
  // b' on d alone, so a cycle that starts from the f of an earlier cycle, or
  // whose move along a' returns the d of the previous move along b', repeats
  // the previous cycle: every further cycle ends at the same (d, f), and
  // stopping there gives the same pair and value.
  int previousD = -1;  // d of the previous move along b'
  for (int cycle = 1; cycle <= kPairSearchCycles; ++cycle) {
    const int entering = f;
    // Along a': U[i] + P[16i + f] + Z[f] over i.
    const int i = Moves::template firstLeast<MoveSum::kSumThenConstant>(U, PT + kLabelCount * f,
                                                                        Z[f], in.farACount);
    if (i >= 0) d = i;
    if (d == previousD) break;
    // Along b': P[16d + j] + U[d] + Z[j] over j.
    const int j = Moves::template firstLeast<MoveSum::kConstantThenSum>(P + kLabelCount * d, Z,
                                                                        U[d], in.farBCount);
    if (j >= 0) f = j;
    previousD = d;
    const double m = static_cast<double>(P[kLabelCount * d + f]) + U[d] + Z[f];
    if (!(best > m)) break;
    best = static_cast<float>(m);
    if (f == entering) break;
  }
  return static_cast<float>(static_cast<double>(P[kLabelCount * d + f]) + U[d] + Z[f]);
}

// far[i] = min(|w - z|, 10) + cost[z] + into1[z] + into2[z] + sideMsg[(w, z)] for
// the i-th candidate z of the far pixel, w the label at the near end; padded.
template <SideAnchor kSide>
inline void buildPackedFarVector(int w, const LabelList& farList, const float* cost,
                                 const float* into1, const float* into2, const float* sideMsg,
                                 float* far) {
  const int n = farList.count;
  for (int i = 0; i < n; ++i) {
    const int z = farList.labels[i];
    far[i] = static_cast<float>(static_cast<double>(smoothnessCost(w, z)) + cost[z] + into1[z] +
                                into2[z] + sideMsg[sideEntry<kSide>(w, z)]);
  }
  for (int i = n; i < paddedCount(n); ++i) far[i] = kPadding;
}


template <SideAnchor kSide, class Moves>
inline void edgeMessageBody(const EdgeMessageInputs& in, float* out) {
  const LabelList& farA = *in.farA;
  const LabelList& farB = *in.farB;
  const LabelList& a = *in.a;
  const LabelList& b = *in.b;
  const int nA = farA.count;
  const int nB = farB.count;
  if (nA == 0 || nB == 0) return;

  alignas(32) float P[kPairCount];                // P[16i + j], padded rows
  alignas(32) float PT[kPairCount];               // PT[16j + i], padded rows
  alignas(32) float Z[kLabelCount][kLabelCount];  // farBVector of every column y
  int firstF[kLabelCount];                        // its first minimiser

  // P[16x' + y'] = oppositeMsg[16x' + y'] + min(|x' - y'|, 10), packed.
  for (int i = 0; i < nA; ++i) {
    const int xf = farA.labels[i];
    for (int j = 0; j < nB; ++j) {
      const int yf = farB.labels[j];
      const float value = static_cast<float>(
          static_cast<double>(in.oppositeMsg[kLabelCount * xf + yf]) + smoothnessCost(xf, yf));
      P[kLabelCount * i + j] = value;
      PT[kLabelCount * j + i] = value;
    }
    for (int j = nB; j < paddedCount(nB); ++j) P[kLabelCount * i + j] = 0.0f;
  }
  for (int j = 0; j < nB; ++j) {
    for (int i = nA; i < paddedCount(nA); ++i) PT[kLabelCount * j + i] = 0.0f;
  }

  // Z for every column label y: it depends on y alone.
  for (int jy = 0; jy < b.count; ++jy) {
    buildPackedFarVector<kSide>(b.labels[jy], farB, in.costFarB, in.intoFarB1, in.intoFarB2,
                                in.sideMsgB, Z[jy]);
    firstF[jy] = firstLeastPacked(Z[jy], nB);
  }

  alignas(32) float U[kLabelCount];  // farAVector of the current row x
  CompactPairSearchInput search{P, PT, U, nullptr, nA, nB};
  for (int ix = 0; ix < a.count; ++ix) {
    const int x = a.labels[ix];
    buildPackedFarVector<kSide>(x, farA, in.costFarA, in.intoFarA1, in.intoFarA2, in.sideMsgA, U);
    int d = firstLeastPacked(U, nA);  // carried from column to column of row x
    for (int jy = 0; jy < b.count; ++jy) {
      const int y = b.labels[jy];
      int f = firstF[jy];
      if (d < 0 || f < 0) continue;  // only for non-finite inputs
      search.farBVector = Z[jy];
      const float v = pairSearchBody<Moves>(search, d, f);
      out[kLabelCount * x + y] =
          static_cast<float>(static_cast<double>(v) - in.correctionA[x] - in.correctionB[y]);
    }
  }

  // normalizeEdgeMessage over the active rows and columns, row by row.
  float sum = 0.0f;
  for (int ix = 0; ix < a.count; ++ix) {
    const float* row = out + kLabelCount * a.labels[ix];
    for (int jy = 0; jy < b.count; ++jy) {
      sum = static_cast<float>(static_cast<double>(sum) + row[b.labels[jy]]);
    }
  }
  const int count = a.count * b.count;
  if (count == 0) return;
  const float mean = static_cast<float>(static_cast<double>(sum) / count);
  for (int ix = 0; ix < a.count; ++ix) {
    float* row = out + kLabelCount * a.labels[ix];
    for (int jy = 0; jy < b.count; ++jy) {
      float& entry = row[b.labels[jy]];
      entry = kMessageScale * static_cast<float>(static_cast<double>(entry) - mean);
    }
  }
}

}  // namespace
}  // namespace stereo
