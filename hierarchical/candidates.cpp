#include "hierarchical/candidates.h"

#include <algorithm>
#include <vector>

#include "core/beliefs.h"

namespace kestrel::detail {

std::vector<int> defaultCandidateCounts(int labels) {
  if (labels == kLabelCount) return {4, 7, 10, 13, 16};
  // Doubling from four per level, every level at most N, the coarsest all N
  // (4, 8, 16, 32, N). Of the schedules measured on Venus, Teddy and Art
  // (README, "Candidate schedules") it gave the fewest bad pixels on each, in
  // a third to a half of the time and memory of growing the counts linearly
  // to N.
  std::vector<int> counts;
  for (int l = 0; l < 4; ++l) counts.push_back(std::min(4 << l, labels));
  counts.push_back(labels);
  return counts;
}

void sortScoredLabels(ScoredLabel* list, int count) {
  for (int i = 1; i < count; ++i) {
    const ScoredLabel entry = list[i];
    int k = i - 1;
    while (k >= 0 && scoreComesBefore(entry, list[k])) {
      list[k + 1] = list[k];
      --k;
    }
    list[k + 1] = entry;
  }
}

void selectCandidatesByCost(const CostVolume& costs, int n, LabelMask& mask) {
  const int labelCount = costs.depth;
  std::vector<ScoredLabel> list(labelCount);
  for (int r = 0; r < costs.rows; ++r) {
    for (int c = 0; c < costs.cols; ++c) {
      const float* cost = costs.at(r, c);
      for (int l = 0; l < labelCount; ++l) list[l] = ScoredLabel{cost[l], l};
      sortScoredLabels(list.data(), labelCount);
      uint8_t* candidates = mask.at(r, c);
      for (int k = 0; k < n && k < labelCount; ++k) candidates[list[k].label] = 1;
    }
  }
}

void propagateCandidates(int n, const LabelMask& coarseMask, const CostVolume& coarseCosts,
                         const NodeMessageFields& coarseNodes, LabelMask& fineMask,
                         const CostVolume& fineCosts) {
  BeliefField beliefs = computeBeliefField(coarseMask, coarseCosts, coarseNodes);
  propagateCandidatesRows(n, coarseMask, beliefs, fineMask, fineCosts, 0, coarseCosts.rows);
  releasePixelArray(beliefs);
}

void propagateCandidatesRows(int n, const LabelMask& coarseMask, const BeliefField& beliefs,
                             LabelMask& fineMask, const CostVolume& fineCosts, int firstCoarseRow,
                             int lastCoarseRow) {
  const int labelCount = coarseMask.depth;
  std::vector<ScoredLabel> parentList(labelCount);
  std::vector<ScoredLabel> childList(labelCount);
  const int fineRows = fineCosts.rows;
  const int fineCols = fineCosts.cols;

  for (int r = firstCoarseRow; r < lastCoarseRow; ++r) {
    for (int c = 0; c < beliefs.cols; ++c) {
      const uint8_t* parentCandidates = coarseMask.at(r, c);
      const float* parentBelief = beliefs.at(r, c);
      int j = 0;
      for (int l = 0; l < labelCount; ++l) {
        if (parentCandidates[l] == 1) parentList[j++] = ScoredLabel{parentBelief[l], l};
      }
      sortScoredLabels(parentList.data(), j);
      const int kept = n < j ? n : j;

      // Parent selection: the same labels for every child inside the level.
      for (int k = 0; k < kept; ++k) {
        const int l = parentList[k].label;
        fineMask(2 * r, 2 * c, l) = 1;
        if (2 * c + 1 < fineCols) fineMask(2 * r, 2 * c + 1, l) = 1;
        if (2 * r + 1 < fineRows) fineMask(2 * r + 1, 2 * c, l) = 1;
        if (2 * r + 1 < fineRows && 2 * c + 1 < fineCols) fineMask(2 * r + 1, 2 * c + 1, l) = 1;
      }

      // Child selection: the parent's candidates ranked by each child's cost.
      for (int child = 0; child < 4; ++child) {
        const int y = 2 * r + child / 2;
        const int x = 2 * c + child % 2;
        if (y >= fineRows || x >= fineCols) continue;
        const float* childCost = fineCosts.at(y, x);
        int count = 0;
        for (int l = 0; l < labelCount; ++l) {
          if (parentCandidates[l] == 1) childList[count++] = ScoredLabel{childCost[l], l};
        }
        sortScoredLabels(childList.data(), count);
        uint8_t* childCandidates = fineMask.at(y, x);
        for (int k = 0; k < kept; ++k) childCandidates[childList[k].label] = 1;
      }
    }
  }
}

}  // namespace kestrel::detail
