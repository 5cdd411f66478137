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
// - The pair table is kept once, P[16i + j]; the move along a' reads a
//   column of it only in the rare scans its shortcut leaves (a transposed
//   copy per message cost more than those scans).
// - The node kernels read the smoothness terms from the one table
//   (core/smoothness.h) and, with AVX2, evaluate eight candidates at a time (double sums in the
//   same order, folded by a lane-wise minimum and rounded once: only the
//   value of the least candidate is used, and rounding is monotone, see
//   accelerated_node_kernel.h).
// - Each move of the pair search first tries to name its winner from minima
//   prepared per row, per message and per column (see "Shortcuts" below),
//   the per-row and per-message ones only for the labels a move asks for.
// - The edge kernel keeps its new entries packed and adds them up for the
//   normalisation as it computes them (the order of normalizeEdgeMessage),
//   then writes each entry of out once.
//   When that cannot be proven it evaluates its candidates (every one rounded
//   to single precision, as for the move) and takes the first least one
//   strictly below the largest finite float: with the AVX2 policy four
//   double sums at a time, with the scalar one one by one.
//
// Compact edge messages. The accelerated path stores an edge message with one
// row of 16 floats per candidate of the edge's anchor, in the order of the
// anchor's list: the entry of the anchor's i-th candidate and label l of the
// other pixel is at 16i + l. A field holds the same number of rows for every
// pixel of a level, the largest candidate count there rounded up to a group
// of eight (compactEdgeRows); rows past a pixel's own count are never used
// (a vector kernel may read them, and drops what it read). Rows of labels
// that are not candidates of the anchor are exactly the entries the
// reference kernels never read or write, so leaving them out changes
// no bit; it halves the memory the message passes stream through at the
// finest level.
//
// Packed vectors are padded to a multiple of four entries: U and Z with +inf,
// the pair rows with 0, so a padded candidate is +inf (or NaN) and never
// chosen, exactly like an inactive label.
//
// No allocation; all scratch is fixed-size and on the stack.
#pragma once

#include <cstdint>

#include "core/kernel_dispatch.h"
#include "core/label_lists.h"
#include "core/message_direction.h"
#include "core/message_inputs.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

// Node messages (see node_message.h for the update), from the sender's list
// into the receiver's; the cluster messages are compact.
template <MessageDirection D>
void sendNodeMessageAccelerated(const NodeMessageInputs& in,
                                const NodeCandidates<const LabelList*>& lists);

// Edge messages (see edge_message.h for the update and the roles), lists of
// a', b', a and b; the opposite, side and out messages are compact.
template <MessageDirection D>
void sendEdgeMessageAccelerated(const EdgeMessageInputs& in,
                                const EdgeCandidates<const LabelList*>& lists);

// The pair search of edge_message.h on packed vectors: pairTable[16i + j]
// for i < farACount, j < farBCount, farAVector and farBVector packed likewise;
// all three padded as described above. d and f are compact
// indices, carried in and out as in pairSearch.
//
// Shortcuts. A move of the pair search returns the first least of its rounded
// candidates. Both moves first try to name that winner in O(1) from minima
// prepared ahead (per row of the message, per message, per column), and scan
// the candidates only when the shortcut cannot prove its answer. The proofs
// rest on one fact: t -> float(t + c), the double addition of a constant c
// followed by rounding to single precision, is non-decreasing in t (both
// roundings are monotone), and so is a double addition in each operand.
//
// Move along a' (candidates float((U[i] + P[16i + f]) + Z[f])): for a fixed
// row of the message U is fixed, so s(i) = U[i] + P[16i + f] (double) depends
// on f alone. FarAMoveTable holds, per f, the first minimiser i* of s over the
// candidates of a', s(i*), and `before`, the least s(i) over i < i* (+inf if
// none). An entry is filled the first time a move of the row asks for its f
// (a row uses only a few of the f), from the same U and P by the same double
// sums, so it holds the same values whenever it is filled (the table is
// emptied whenever U changes, i.e. per row). If float(s(i*) + Z[f]) is below
// the largest finite float and float(before + Z[f]) is strictly greater, then
// i* is the winner: every i < i* has s(i) >= before and so a candidate
// strictly above the one of i*; every i > i* has s(i) >= s(i*) and so a
// candidate not below it (NaN sums are never chosen by either). Otherwise the
// move scans.
//
// Move along b' (candidates float((P[16d + j] + U[d]) + Z[j])): let j0 be the
// first minimiser of Z (farBFirst), zOthers the least Z[j] over j != j0
// (farBOthers) and pOthers the least P[16d + j] over j != j0 (from
// PairRowMinima). Every j != j0 has P[16d + j] + U[d] >= pOthers + U[d] and
// Z[j] >= zOthers, so its candidate is at least float((pOthers + U[d]) +
// zOthers). If that bound is strictly greater than the candidate of j0, and
// the latter is below the largest finite float, then j0 is the winner.
// The row minima of P are formed the first time a move asks for their d.
//
// Both shortcuts return exactly the label the scan returns, so the search
// visits the same pairs and yields the same bits.
struct FarAMoveTable {
  uint32_t filled;               // bit f set when entry f holds the minima for this U
  int first[kLabelCount];        // i*, or -1 when no s(i) is below +inf
  double least[kLabelCount];     // s(i*), +inf when none
  double before[kLabelCount];    // least s(i) over i < i*, +inf when none
};
struct PairRowMinima {
  uint32_t filled;            // bit i set when row i is filled
  float least[kLabelCount];   // least P[16i + j] over the candidates j of b'
  int first[kLabelCount];     // its first position
  float others[kLabelCount];  // least P[16i + j] over j != first[i], +inf if none
};

struct CompactPairSearchInput {
  const float* pairTable;            // 16 x 16, row i of a', column j of b'
  const float* farAVector;           // U, 16 entries
  const float* farBVector;           // Z, 16 entries
  int farACount;
  int farBCount;
  // Optional shortcut data (null: every move scans).
  FarAMoveTable* farAMoves = nullptr;        // for this U and pairTable, filled on demand
  PairRowMinima* pairRows = nullptr;         // for this pairTable, filled on demand
  int farBFirst = -1;                        // first minimiser of Z
  float farBOthers = 0.0f;                   // least Z[j] over j != farBFirst
};
// The pair search of the selected kernel policy (core/kernel_dispatch.h).
float compactPairSearch(const CompactPairSearchInput& input, int& d, int& f);

// Prepares the shortcut data of `input` from its pair table and vectors, as
// the edge kernels do: the minima of Z now, farAMoves and pairRows empty
// (they fill themselves during the searches and must outlive them).
void prepareMoveShortcuts(CompactPairSearchInput& input, FarAMoveTable& farAMoves,
                          PairRowMinima& pairRows);

}  // namespace kestrel::detail
