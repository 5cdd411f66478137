// Candidate label sets of the pyramid levels.
//
// A LabelMask (depth 16, the rows and columns of its level's CostVolume)
// holds 1 at (r, c, l) when label l is a candidate at pixel (r, c). Masks are
// created zero-filled by the driver; the operations here only ever set
// entries to 1, and nothing changes a mask once its level has been filled.
//
// Coarsest level: the n labels of least data cost at each pixel.
// Finer levels: fine pixel (y, x) has parent (y / 2, x / 2). Its candidates
// are the union of
//   - the n candidates of least coarse belief at the parent (shared by all
//     children of one parent), and
//   - the n candidates of the parent with least data cost at the pixel itself,
// so it holds between n and min(2n, j) labels, j being its parent's count,
// and never a label its parent lacks.
//
// Ranking: lists of ScoredLabel sorted by scoreComesBefore (lower score first,
// ties to the lower label); scratch lists are allocated once per call.
#pragma once

#include <cstdint>
#include <vector>

#include "core/label_lists.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

// The default least counts of candidates each selection keeps at levels 0 to
// 4 for N labels: 4, 7, 10, 13, 16 at N = 16; otherwise min(4 x 2^l, N) at
// level l < 4 and N at level 4 (4, 8, 16, 32, 64 at N = 64).
std::vector<int> defaultCandidateCounts(int labels);

// A label with the score it is ranked by.
struct ScoredLabel {
  float score = 0.0f;  // data cost or belief; lower ranks first
  int32_t label = 0;   // 0 .. 15
};

// a comes before b: a.score < b.score, or neither score is less than the
// other and a.label < b.label. Scores compare as floats (so 0.0 == -0.0).
inline bool scoreComesBefore(const ScoredLabel& a, const ScoredLabel& b) {
  if (a.score < b.score) return true;
  if (b.score < a.score) return false;
  return a.label < b.label;
}

// Sorts list[0 .. count) by scoreComesBefore (insertion sort; count <= 16).
void sortScoredLabels(ScoredLabel* list, int count);

// Marks, at every pixel of the costs, the n labels of least data cost
// (1 <= n <= 16). mask has the costs' rows and columns, depth 16, zero-filled.
void selectCandidatesByCost(const CostVolume& costs, int n, LabelMask& mask);

// Fills the zero-filled fineMask from the coarse level's state after its
// iterations (beliefs from coarseMask, coarseCosts and coarseNodes) and from
// the fine level's data costs, whose rows and columns bound the children.
// n must not exceed any parent's candidate count; where it does, only the
// parent's candidates are marked.
void propagateCandidates(int n, const LabelMask& coarseMask, const CostVolume& coarseCosts,
                         const NodeMessageFields& coarseNodes, LabelMask& fineMask,
                         const CostVolume& fineCosts);

// The selection of propagateCandidates for the parents in coarse rows
// [firstCoarseRow, lastCoarseRow), from the coarse beliefs already computed
// (computeBeliefField of coarseMask, coarseCosts and coarseNodes). Each
// parent writes only its own children, so disjoint row ranges may run in
// any order or in parallel and together give exactly propagateCandidates.
void propagateCandidatesRows(int n, const LabelMask& coarseMask, const BeliefField& coarseBeliefs,
                             LabelMask& fineMask, const CostVolume& fineCosts, int firstCoarseRow,
                             int lastCoarseRow);

// The same selection on the accelerated path's compact arrays, in which a
// pixel's values follow its own candidate list (core/label_lists.h), for the
// parents in coarse rows [firstCoarseRow, lastCoarseRow): coarseBeliefs
// holds the belief of each coarse pixel's i-th candidate at i, parentCosts
// the cost of each fine pixel at its parent's i-th candidate at i, and
// `selected` (zero-filled, the fine level's size, one byte per position of
// the parent's list) gets 1 at the parent's positions the fine pixel keeps.
// The labels so chosen are exactly propagateCandidates' marks; disjoint row
// ranges may run in any order or in parallel.
void propagateCandidateListsRows(int n, const LabelListField& coarseLists,
                                 const BeliefField& coarseBeliefs, const CostVolume& parentCosts,
                                 PixelArray<uint8_t>& selected, int firstCoarseRow,
                                 int lastCoarseRow);

// The fine level's candidate lists from that selection: per fine pixel the
// labels of its parent's list at the selected positions (ascending), at the
// stride of the largest count.
LabelListField listsOfSelection(const LabelListField& coarseLists,
                                const PixelArray<uint8_t>& selected);

}  // namespace kestrel::detail
