// Message kernels of the accelerated level loop. They compute exactly the
// same bits as the kernels of node_message.h and edge_message.h, with the
// same formulas, summation orders, roundings and tie rules; only the work is
// organised differently:
//
// - Candidates come as ascending LabelLists instead of 16 mask bytes, and the
//   vectors the kernels work on are packed in list order ("compact index" i
//   for the i-th candidate). Ascending order keeps "first lowest label wins".
// - The edge kernel builds Z = farBVector once per column label y of the
//   message (with its first minimiser f) instead of once per entry (x, y):
//   Z depends on y alone, and is formed by the same sums in the same order.
// - The pair table is kept twice, P[16i + j] and its transpose PT[16j + i],
//   so both moves of the pair search read contiguous memory.
// - Each move of the pair search evaluates its candidates (every one rounded
//   to single precision, as specified for the move) and then takes the first
//   least one strictly below the largest finite float: with AVX2 four double
//   sums at a time when the CPU has it, otherwise one by one.
//
// Packed vectors are padded to a multiple of four entries: U and Z with +inf,
// the pair rows with 0, so a padded candidate is +inf (or NaN) and never
// chosen, exactly like an inactive label.
//
// No allocation; all scratch is fixed-size and on the stack.
#pragma once

#include <cstdint>

#include "hierarchical/label_lists.h"

namespace stereo {

// Node messages (see node_message.h for the update), sender s = the pixel
// whose cost and incoming messages are given, receiver t.
void sendNodeMessageFastDownRight(const float* senderCost, const float* inA, const float* inB,
                                  const float* inC, const LabelList& sender,
                                  const LabelList& receiver, const float* clusterMsgA,
                                  const float* clusterMsgB, float* out);
void sendNodeMessageFastUpLeft(const float* senderCost, const float* inA, const float* inB,
                               const float* inC, const LabelList& sender,
                               const LabelList& receiver, const float* clusterMsgA,
                               const float* clusterMsgB, float* out);

// Edge messages (see edge_message.h for the update and the roles).
void sendEdgeMessageFastDownRight(const LabelList& farA, const LabelList& farB,
                                  const LabelList& a, const LabelList& b, const float* intoFarA1,
                                  const float* intoFarA2, const float* intoFarB1,
                                  const float* intoFarB2, const float* correctionA,
                                  const float* correctionB, const float* oppositeMsg,
                                  const float* sideMsgA, const float* sideMsgB,
                                  const float* costFarA, const float* costFarB, float* out);
void sendEdgeMessageFastUpLeft(const LabelList& farA, const LabelList& farB, const LabelList& a,
                               const LabelList& b, const float* intoFarA1, const float* intoFarA2,
                               const float* intoFarB1, const float* intoFarB2,
                               const float* correctionA, const float* correctionB,
                               const float* oppositeMsg, const float* sideMsgA,
                               const float* sideMsgB, const float* costFarA,
                               const float* costFarB, float* out);

// The pair search of edge_message.h on packed vectors: pairTable[16i + j] and
// its transpose for i < farACount, j < farBCount, farAVector and farBVector
// packed likewise; all four padded as described above. d and f are compact
// indices, carried in and out as in pairSearch.
struct CompactPairSearchInput {
  const float* pairTable;            // 16 x 16, row i of a', column j of b'
  const float* pairTableTransposed;  // 16 x 16, row j of b', column i of a'
  const float* farAVector;           // U, 16 entries
  const float* farBVector;           // Z, 16 entries
  int farACount;
  int farBCount;
};
float compactPairSearchScalar(const CompactPairSearchInput& input, int& d, int& f);
// Only when cpuHasAvx2() holds.
float compactPairSearchAvx2(const CompactPairSearchInput& input, int& d, int& f);

bool cpuHasAvx2();

// Which implementation the edge kernels use: the AVX2 one when the CPU has
// it, unless forced to the scalar one (for tests; not thread-safe, set it
// before running kernels).
void forceScalarPairSearch(bool scalar);

}  // namespace stereo
