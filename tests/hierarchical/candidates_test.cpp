// Candidate label sets: ranking order, selection by cost at the coarsest
// level, and propagation from a coarse level to a finer one.
#include "hierarchical/candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "core/beliefs.h"
#include "hierarchical/compact_fields.h"
#include "tests/support/test_support.h"

namespace kestrel::detail {
namespace {

std::set<int> candidatesAt(const LabelMask& mask, int r, int c) {
  std::set<int> labels;
  for (int l = 0; l < kLabelCount; ++l) {
    if (mask(r, c, l) != 0) labels.insert(l);
  }
  return labels;
}

// The first n of the given labels ranked by score, ties to the lower label.
std::set<int> lowestScored(const std::vector<int>& labels, const float* score, int n) {
  std::vector<int> ranked = labels;  // ascending labels
  std::stable_sort(ranked.begin(), ranked.end(), [&](int a, int b) { return score[a] < score[b]; });
  return std::set<int>(ranked.begin(), ranked.begin() + std::min<int>(n, ranked.size()));
}

using test_support::fillUniform;

TEST(ScoredLabelOrder, SortsByScoreThenByLabelTreatingSignedZerosAsEqual) {
  std::vector<ScoredLabel> list = {{2.0f, 5}, {1.0f, 9},   {2.0f, 3}, {-0.0f, 7},
                                   {0.0f, 2}, {-1.5f, 11}, {1.0f, 4}};
  sortScoredLabels(list.data(), static_cast<int>(list.size()));
  const std::vector<int> expectedLabels = {11, 2, 7, 4, 9, 3, 5};
  ASSERT_EQ(list.size(), expectedLabels.size());
  for (std::size_t k = 0; k < list.size(); ++k) EXPECT_EQ(list[k].label, expectedLabels[k]) << k;
}

TEST(SelectCandidatesByCost, CountSixteenMarksEveryLabelWhateverTheCosts) {
  std::mt19937 random(7);
  CostVolume costs = createPixelArray<float>(3, 5, kLabelCount);
  fillUniform(costs, random, 0.0f, 26.1f);
  LabelMask mask = createPixelArray<uint8_t>(3, 5, kLabelCount);
  selectCandidatesByCost(costs, 16, mask);
  for (uint8_t entry : mask.data) EXPECT_EQ(entry, 1);
}

TEST(SelectCandidatesByCost, EqualCostsGiveTheLowestLabels) {
  for (int n : {1, 4, 7, 13}) {
    CostVolume costs = createPixelArray<float>(2, 3, kLabelCount);
    std::fill(costs.data.begin(), costs.data.end(), 26.1f);
    LabelMask mask = createPixelArray<uint8_t>(2, 3, kLabelCount);
    selectCandidatesByCost(costs, n, mask);
    std::set<int> expected;
    for (int l = 0; l < n; ++l) expected.insert(l);
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(candidatesAt(mask, r, c), expected) << "n=" << n;
    }
  }
}

TEST(SelectCandidatesByCost, MarksTheNCheapestLabelsWithTiesToTheLowerLabel) {
  std::mt19937 random(11);
  CostVolume costs = createPixelArray<float>(4, 3, kLabelCount);
  // Few distinct values, so that ties occur at the cut.
  std::uniform_int_distribution<int> level(0, 5);
  for (float& cost : costs.data) cost = 0.5f * level(random);
  std::vector<int> allLabels(kLabelCount);
  std::iota(allLabels.begin(), allLabels.end(), 0);
  for (int n : {4, 10}) {
    LabelMask mask = createPixelArray<uint8_t>(4, 3, kLabelCount);
    selectCandidatesByCost(costs, n, mask);
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(candidatesAt(mask, r, c), lowestScored(allLabels, costs.at(r, c), n))
            << "n=" << n << " at (" << r << ", " << c << ")";
      }
    }
  }
}

// A coarse level with random candidates (at least minCount per pixel),
// random costs and random messages, and the costs of a finer level.
struct LevelPair {
  LabelMask coarseMask;
  CostVolume coarseCosts;
  NodeMessageFields coarseNodes;
  CostVolume fineCosts;
};

// With `ties`, every cost and message is a whole number 0 .. 3, so that
// equal scores abound.
LevelPair makeLevelPair(int fineRows, int fineCols, int minCount, unsigned seed,
                        bool ties = false) {
  std::mt19937 random(seed);
  const int coarseRows = (fineRows + 1) / 2;
  const int coarseCols = (fineCols + 1) / 2;
  LevelPair pair;
  pair.coarseMask = createPixelArray<uint8_t>(coarseRows, coarseCols, kLabelCount);
  test_support::markRandomCandidates(pair.coarseMask, minCount, random);
  pair.coarseCosts = createPixelArray<float>(coarseRows, coarseCols, kLabelCount);
  fillUniform(pair.coarseCosts, random, 0.0f, 26.1f);
  pair.coarseNodes = createNodeMessageFields(coarseRows, coarseCols, kLabelCount);
  for (NodeMessageField* field : {&pair.coarseNodes.fromBelow, &pair.coarseNodes.fromAbove,
                                  &pair.coarseNodes.fromRight, &pair.coarseNodes.fromLeft}) {
    fillUniform(*field, random, -6.0f, 6.0f);
  }
  pair.fineCosts = createPixelArray<float>(fineRows, fineCols, kLabelCount);
  fillUniform(pair.fineCosts, random, 0.0f, 26.1f);
  if (ties) {
    for (PixelArray<float>* array :
         {&pair.coarseCosts, &pair.fineCosts, &pair.coarseNodes.fromBelow,
          &pair.coarseNodes.fromAbove, &pair.coarseNodes.fromRight, &pair.coarseNodes.fromLeft}) {
      for (float& v : array->data) v = static_cast<float>(static_cast<int>(std::abs(v)) % 4);
    }
  }
  return pair;
}

struct PropagationCase {
  const char* name;
  int fineRows, fineCols, n;
  bool ties = false;
};

class PropagateCandidatesTest : public ::testing::TestWithParam<PropagationCase> {};

// Every fine pixel holds exactly the union of its parent's n best labels by
// coarse belief and the n of its parent's labels with least cost at itself.
TEST_P(PropagateCandidatesTest, FinePixelsHoldTheUnionOfBothSelectionsFromTheirParent) {
  const PropagationCase& test = GetParam();
  const LevelPair pair = makeLevelPair(test.fineRows, test.fineCols, test.n + 3, 21, test.ties);
  LabelMask fineMask = createPixelArray<uint8_t>(test.fineRows, test.fineCols, kLabelCount);
  propagateCandidates(test.n, pair.coarseMask, pair.coarseCosts, pair.coarseNodes, fineMask,
                      pair.fineCosts);

  BeliefField beliefs = computeBeliefField(pair.coarseMask, pair.coarseCosts, pair.coarseNodes);
  for (int y = 0; y < test.fineRows; ++y) {
    for (int x = 0; x < test.fineCols; ++x) {
      const std::set<int> parentLabels = candidatesAt(pair.coarseMask, y / 2, x / 2);
      const std::vector<int> parentList(parentLabels.begin(), parentLabels.end());
      std::set<int> expected = lowestScored(parentList, beliefs.at(y / 2, x / 2), test.n);
      const std::set<int> own = lowestScored(parentList, pair.fineCosts.at(y, x), test.n);
      expected.insert(own.begin(), own.end());

      const std::set<int> got = candidatesAt(fineMask, y, x);
      EXPECT_EQ(got, expected) << "at (" << y << ", " << x << ")";
      EXPECT_GE(static_cast<int>(got.size()), test.n);
      EXPECT_LE(static_cast<int>(got.size()), 2 * test.n);
      EXPECT_TRUE(std::includes(parentLabels.begin(), parentLabels.end(), got.begin(), got.end()));
    }
  }
  for (uint8_t entry : fineMask.data) EXPECT_LE(entry, 1);

  // The same selection in two blocks of coarse rows, the lower block first
  // (as two threads may run them), marks exactly the same labels.
  LabelMask blockMask = createPixelArray<uint8_t>(test.fineRows, test.fineCols, kLabelCount);
  const int middle = pair.coarseMask.rows / 2;
  propagateCandidatesRows(test.n, pair.coarseMask, beliefs, blockMask, pair.fineCosts, middle,
                          pair.coarseMask.rows);
  propagateCandidatesRows(test.n, pair.coarseMask, beliefs, blockMask, pair.fineCosts, 0, middle);
  EXPECT_EQ(blockMask.data, fineMask.data);

  // The accelerated path's selection on compact arrays (the coarse beliefs
  // and each fine pixel's costs of its parent's candidates, by position),
  // in the same two blocks, gives the same candidates as lists.
  const LabelListField coarseLists(pair.coarseMask);
  const BeliefField compactBeliefs = compactPixelValues(beliefs, coarseLists);
  CostVolume parentCosts =
      createPixelArray<float>(test.fineRows, test.fineCols, coarseLists.stride());
  for (int y = 0; y < test.fineRows; ++y) {
    for (int x = 0; x < test.fineCols; ++x) {
      const LabelList parent = coarseLists.at(y / 2, x / 2);
      for (int i = 0; i < parent.count; ++i) parentCosts(y, x, i) = pair.fineCosts(y, x, parent.labels[i]);
    }
  }
  PixelArray<uint8_t> selected =
      createPixelArray<uint8_t>(test.fineRows, test.fineCols, coarseLists.stride());
  propagateCandidateListsRows(test.n, coarseLists, compactBeliefs, parentCosts, selected, middle,
                              pair.coarseMask.rows);
  propagateCandidateListsRows(test.n, coarseLists, compactBeliefs, parentCosts, selected, 0,
                              middle);
  const LabelListField fineLists = listsOfSelection(coarseLists, selected);
  const LabelListField expectedLists(fineMask);
  EXPECT_EQ(fineLists.stride(), expectedLists.stride());
  for (int y = 0; y < test.fineRows; ++y) {
    for (int x = 0; x < test.fineCols; ++x) {
      const LabelList got = fineLists.at(y, x), expected = expectedLists.at(y, x);
      EXPECT_EQ(std::vector<int>(got.labels, got.labels + got.count),
                std::vector<int>(expected.labels, expected.labels + expected.count))
          << "at (" << y << ", " << x << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PropagateCandidatesTest,
                         ::testing::Values(PropagationCase{"Even6x8", 6, 8, 4},
                                           PropagationCase{"OddRows5x8", 5, 8, 7},
                                           PropagationCase{"OddCols6x7", 6, 7, 4},
                                           PropagationCase{"OddBoth7x9", 7, 9, 10},
                                           PropagationCase{"SinglePixel1x1", 1, 1, 4},
                                           PropagationCase{"SingleRow1x5", 1, 5, 4},
                                           PropagationCase{"SingleColumn3x1", 3, 1, 13},
                                           PropagationCase{"Ties7x9", 7, 9, 4, true},
                                           PropagationCase{"Ties6x5", 6, 5, 7, true}),
                         [](const ::testing::TestParamInfo<PropagationCase>& info) {
                           return info.param.name;
                         });

// One parent (1 x 1 coarse level, so its belief is its cost) over four
// children: a child whose costs rank like the parent's beliefs keeps n labels,
// one ranked in reverse gets 2n.
TEST(PropagateCandidates, ChildAgreeingWithItsParentKeepsExactlyN) {
  const int n = 4;
  LabelMask coarseMask = createPixelArray<uint8_t>(1, 1, kLabelCount);
  std::fill(coarseMask.data.begin(), coarseMask.data.end(), 1);
  CostVolume coarseCosts = createPixelArray<float>(1, 1, kLabelCount);
  const NodeMessageFields coarseNodes = createNodeMessageFields(1, 1, kLabelCount);
  CostVolume fineCosts = createPixelArray<float>(2, 2, kLabelCount);
  for (int l = 0; l < kLabelCount; ++l) {
    coarseCosts(0, 0, l) = static_cast<float>(l);                    // best: 0, 1, 2, 3
    fineCosts(0, 0, l) = static_cast<float>(2 * l);                  // same ranking
    fineCosts(0, 1, l) = static_cast<float>(kLabelCount - l);        // best: 15, 14, 13, 12
    fineCosts(1, 0, l) = static_cast<float>((l + 2) % kLabelCount);  // best: 14, 15, 0, 1
    fineCosts(1, 1, l) = 5.0f;                                       // all equal: 0, 1, 2, 3
  }
  LabelMask fineMask = createPixelArray<uint8_t>(2, 2, kLabelCount);
  propagateCandidates(n, coarseMask, coarseCosts, coarseNodes, fineMask, fineCosts);

  EXPECT_EQ(candidatesAt(fineMask, 0, 0), (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(candidatesAt(fineMask, 0, 1), (std::set<int>{0, 1, 2, 3, 12, 13, 14, 15}));
  EXPECT_EQ(candidatesAt(fineMask, 1, 0), (std::set<int>{0, 1, 2, 3, 14, 15}));
  EXPECT_EQ(candidatesAt(fineMask, 1, 1), (std::set<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace kestrel::detail
