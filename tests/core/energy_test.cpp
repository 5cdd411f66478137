/*
 * Checks that labellingEnergy adds each pixel's cost at its label plus one smoothness term for
 * each horizontal and each vertical neighbour pair. With defaultSmoothness a pair adds its
 * absolute label difference capped at 10; with several tables each pair uses its own edge's table.
 * The cases also fix that fractional labels truncate toward zero and that the sum is held beyond
 * single precision.
 */
#include "core/energy.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/system_energy.h"

namespace kestrel::detail {
namespace {

using test_support::operator<<;  // case-table rows print as their names

// Builds a one-channel map with one row per inner vector and as many columns as the first one;
// labels must be non-empty and every row as long as the first.
DisparityMap labelling(const std::vector<std::vector<float>>& labels) {
  DisparityMap map = createPixelArray<float>(static_cast<int>(labels.size()),
                                             static_cast<int>(labels[0].size()), 1);
  for (int r = 0; r < map.rows; ++r)
    for (int c = 0; c < map.cols; ++c) map(r, c, 0) = labels[r][c];
  return map;
}

// For tests that want only smoothness terms: they expect every data cost of this volume to be
// zero.
CostVolume zeroCosts(int rows, int cols) {
  return createPixelArray<float>(rows, cols, kLabelCount);
}

TEST(LabellingEnergy, OfOneLabelEverywhereIsTheSumOfThatLabelsCosts) {
  CostVolume costs = createPixelArray<float>(2, 3, kLabelCount);
  for (float& cost : costs.data) cost = 100.0f;  // every other label
  const float label5[2][3] = {{1.5f, 2.25f, 0.5f}, {4.0f, 0.125f, 3.0f}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) costs(r, c, 5) = label5[r][c];

  // Costs 1.5 + 2.25 + 0.5 + 4 + 0.125 + 3 = 11.375 are all exact in binary, and equal labels add
  // no smoothness, so exact equality holds.
  EXPECT_EQ(labellingEnergy(labelling({{5, 5, 5}, {5, 5, 5}}), costs, defaultSmoothness()), 11.375);
}

// A lone pixel has no neighbours, so there is no smoothness term; label 5's cheaper cost must not
// replace label 4's.
TEST(LabellingEnergy, OfASinglePixelIsItsDataCostAlone) {
  CostVolume costs = createPixelArray<float>(1, 1, kLabelCount);
  costs(0, 0, 4) = 7.25f;
  costs(0, 0, 5) = 1.0f;
  EXPECT_EQ(labellingEnergy(labelling({{4}}), costs, defaultSmoothness()), 7.25);
}

struct PairCase {
  const char* name;
  float a, b;
  double expected;
};

class NeighbourPair : public ::testing::TestWithParam<PairCase> {};

// Running each pair both as a row and as a column checks that the two directions add the same
// term.
TEST_P(NeighbourPair, AddsTheLabelDifferenceCappedAtTenSideBySideAndStacked) {
  const PairCase t = GetParam();
  EXPECT_EQ(labellingEnergy(labelling({{t.a, t.b}}), zeroCosts(1, 2), defaultSmoothness()), t.expected) << "side by side";
  EXPECT_EQ(labellingEnergy(labelling({{t.a}, {t.b}}), zeroCosts(2, 1), defaultSmoothness()), t.expected) << "stacked";
}

// Eleven and fifteen both add 10, which shows the cap; swapped orders give the same result.
INSTANTIATE_TEST_SUITE_P(Pairs, NeighbourPair,
                         ::testing::Values(PairCase{"EqualLabelsAddNothing", 7, 7, 0},
                                           PairCase{"ThreeAndFiveAddTwo", 3, 5, 2},
                                           PairCase{"FiveAndThreeAddTwo", 5, 3, 2},
                                           PairCase{"ZeroAndNineAddNine", 0, 9, 9},
                                           PairCase{"ZeroAndTenAddTen", 0, 10, 10},
                                           PairCase{"ZeroAndElevenAddTen", 0, 11, 10},
                                           PairCase{"ZeroAndFifteenAddTen", 0, 15, 10},
                                           PairCase{"FifteenAndZeroAddTen", 15, 0, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LabellingEnergy, OfOneRowCountsOnlyHorizontalPairs) {
  // Pairs 0-2, 2-2 and 2-14 add 2, 0 and 12 capped to 10; a single row has no vertical pairs.
  EXPECT_EQ(labellingEnergy(labelling({{0, 2, 2, 14}}), zeroCosts(1, 4), defaultSmoothness()), 2 + 0 + 10);
}

TEST(LabellingEnergy, OfOneColumnCountsOnlyVerticalPairs) {
  EXPECT_EQ(labellingEnergy(labelling({{0}, {2}, {2}, {14}}), zeroCosts(4, 1), defaultSmoothness()), 2 + 0 + 10);
}

// Labels 0 1 / 2 4: horizontal pairs add 1 and 2, vertical pairs 2 and 3,
// and the chosen labels' costs 0.5 + 0.25 + 1 + 2.
TEST(LabellingEnergy, OfTwoByTwoCountsTwoHorizontalAndTwoVerticalPairsOnce) {
  CostVolume costs = createPixelArray<float>(2, 2, kLabelCount);
  for (float& cost : costs.data) cost = 100.0f;
  costs(0, 0, 0) = 0.5f;
  costs(0, 1, 1) = 0.25f;
  costs(1, 0, 2) = 1.0f;
  costs(1, 1, 4) = 2.0f;
  EXPECT_EQ(labellingEnergy(labelling({{0, 1}, {2, 4}}), costs, defaultSmoothness()), 3.75 + 1 + 2 + 2 + 3);
}

TEST(LabellingEnergy, TruncatesFractionalLabelsTowardZero) {
  CostVolume costs = createPixelArray<float>(1, 2, kLabelCount);
  for (float& cost : costs.data) cost = 100.0f;
  costs(0, 0, 3) = 1.0f;
  costs(0, 1, 5) = 2.0f;
  // 3.9 reads label 3's cost and 5.2 reads label 5's; the pair adds 2, the difference of the
  // truncated labels, not 1.3.
  EXPECT_EQ(labellingEnergy(labelling({{3.9f, 5.2f}}), costs, defaultSmoothness()), 1 + 2 + 2);
}

// Edge weights: each pair adds the term of its own edge's table. Labels
// 0 3 / 5 9 with the top horizontal edge and the right vertical edge on a
// table of weight 1/2: 3/2 + 4 (horizontal), 5 + 6/2 (vertical).
TEST(LabellingEnergy, AddsEachPairWithTheTableOfItsEdge) {
  // Table 0 has weight 1 and table 1 has weight 1/2, both capped at 10; field cells left at zero
  // select table 0.
  const SmoothnessTables tables = {SmoothnessTable(kLabelCount, 10, 1.0f),
                                   SmoothnessTable(kLabelCount, 10, 0.5f)};
  EdgeTableField field = createPixelArray<uint8_t>(2, 2, 2);
  field(0, 0, kHorizontalEdge) = 1;
  field(0, 1, kVerticalEdge) = 1;
  EXPECT_EQ(labellingEnergy(labelling({{0, 3}, {5, 9}}), zeroCosts(2, 2),
                            EdgeSmoothness(tables, field)),
            1.5 + 4 + 5 + 3);
  // One table: the field is not read.
  EXPECT_EQ(labellingEnergy(labelling({{0, 3}, {5, 9}}), zeroCosts(2, 2),
                            EdgeSmoothness({tables[0]}, field)),
            3 + 4 + 5 + 6);
}

// 2^24 + 1 + 1 is not representable in single precision; the accumulator
// must hold it exactly.
TEST(LabellingEnergy, AccumulatesBeyondSinglePrecision) {
  CostVolume costs = createPixelArray<float>(1, 3, kLabelCount);
  costs(0, 0, 0) = 16777216.0f;
  costs(0, 1, 0) = 1.0f;
  costs(0, 2, 0) = 1.0f;
  // In float, 2^24 + 1 rounds back to 2^24, so a single-precision sum would end at 16777216 and
  // fail.
  EXPECT_EQ(labellingEnergy(labelling({{0, 0, 0}}), costs, defaultSmoothness()), 16777218.0);
}

}  // namespace
}  // namespace kestrel::detail
