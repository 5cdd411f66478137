#include "hierarchical/candidates.h"

#include <algorithm>
#include <vector>

#include "core/beliefs.h"
#include "core/message_positions.h"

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

namespace {

// The selection of one parent of propagateCandidates: its j candidates come
// as positions 0 .. j-1 in ascending label order, belief(i) the parent's
// coarse belief of its i-th candidate; its children inside the fine level
// are children 0 .. childCount-1 in the order (2r, 2c), (2r, 2c+1),
// (2r+1, 2c), (2r+1, 2c+1); childCost(child, i) is the child's own cost of
// the parent's i-th candidate, and mark(child, i) makes it a candidate of
// the child. Ranking positions instead of labels keeps the order, as both
// ascend together. The lists hold at least j entries.
template <class Belief, class ChildCost, class Mark>
void selectFromParent(int n, int j, int childCount, Belief belief, ChildCost childCost, Mark mark,
                      ScoredLabel* parentList, ScoredLabel* childList) {
  for (int i = 0; i < j; ++i) parentList[i] = ScoredLabel{belief(i), i};
  sortScoredLabels(parentList, j);
  const int kept = n < j ? n : j;
  // Parent selection: the same candidates for every child.
  for (int k = 0; k < kept; ++k) {
    for (int child = 0; child < childCount; ++child) mark(child, parentList[k].label);
  }
  // Child selection: the parent's candidates ranked by each child's cost.
  for (int child = 0; child < childCount; ++child) {
    for (int i = 0; i < j; ++i) childList[i] = ScoredLabel{childCost(child, i), i};
    sortScoredLabels(childList, j);
    for (int k = 0; k < kept; ++k) mark(child, childList[k].label);
  }
}

// The children of coarse pixel (r, c) inside a fine level of fineRows x
// fineCols pixels, in selectFromParent's order; returns their count.
int childrenOf(int r, int c, int fineRows, int fineCols, PixelPosition* children) {
  int count = 0;
  for (int child = 0; child < 4; ++child) {
    const int y = 2 * r + child / 2;
    const int x = 2 * c + child % 2;
    if (y < fineRows && x < fineCols) children[count++] = {y, x};
  }
  return count;
}

}  // namespace

void propagateCandidatesRows(int n, const LabelMask& coarseMask, const BeliefField& beliefs,
                             LabelMask& fineMask, const CostVolume& fineCosts, int firstCoarseRow,
                             int lastCoarseRow) {
  const int labelCount = coarseMask.depth;
  std::vector<ScoredLabel> parentList(labelCount);
  std::vector<ScoredLabel> childList(labelCount);
  std::vector<int> labels(labelCount);  // the parent's candidates
  for (int r = firstCoarseRow; r < lastCoarseRow; ++r) {
    for (int c = 0; c < beliefs.cols; ++c) {
      const uint8_t* parentCandidates = coarseMask.at(r, c);
      int j = 0;
      for (int l = 0; l < labelCount; ++l) {
        if (parentCandidates[l] == 1) labels[j++] = l;
      }
      PixelPosition children[4];
      const int childCount = childrenOf(r, c, fineCosts.rows, fineCosts.cols, children);
      const float* parentBelief = beliefs.at(r, c);
      selectFromParent(
          n, j, childCount, [&](int i) { return parentBelief[labels[i]]; },
          [&](int child, int i) { return fineCosts(children[child].r, children[child].c, labels[i]); },
          [&](int child, int i) { fineMask(children[child].r, children[child].c, labels[i]) = 1; },
          parentList.data(), childList.data());
    }
  }
}

void propagateCandidateListsRows(int n, const LabelListField& coarseLists,
                                 const BeliefField& coarseBeliefs, const CostVolume& parentCosts,
                                 PixelArray<uint8_t>& selected, int firstCoarseRow,
                                 int lastCoarseRow) {
  std::vector<ScoredLabel> parentList(coarseBeliefs.depth);
  std::vector<ScoredLabel> childList(coarseBeliefs.depth);
  for (int r = firstCoarseRow; r < lastCoarseRow; ++r) {
    for (int c = 0; c < coarseLists.cols(); ++c) {
      PixelPosition children[4];
      const int childCount = childrenOf(r, c, selected.rows, selected.cols, children);
      const float* parentBelief = coarseBeliefs.at(r, c);
      selectFromParent(
          n, coarseLists.at(r, c).count, childCount, [&](int i) { return parentBelief[i]; },
          [&](int child, int i) { return parentCosts(children[child].r, children[child].c, i); },
          [&](int child, int i) { selected(children[child].r, children[child].c, i) = 1; },
          parentList.data(), childList.data());
    }
  }
}

LabelListField listsOfSelection(const LabelListField& coarseLists,
                                const PixelArray<uint8_t>& selected) {
  int largest = 0;
  for (int y = 0; y < selected.rows; ++y) {
    for (int x = 0; x < selected.cols; ++x) {
      largest = std::max(largest, candidateCount(selected.at(y, x), selected.depth));
    }
  }
  LabelListField lists(selected.rows, selected.cols, labelListStride(largest));
  for (int y = 0; y < selected.rows; ++y) {
    for (int x = 0; x < selected.cols; ++x) {
      const LabelList parent = coarseLists.at(y / 2, x / 2);
      const uint8_t* chosen = selected.at(y, x);
      lists.assign(y, x, [&](auto add) {
        for (int i = 0; i < parent.count; ++i) {
          if (chosen[i] != 0) add(parent.labels[i]);
        }
      });
    }
  }
  return lists;
}

}  // namespace kestrel::detail
