/*
 * Checks the belief stage: computeBeliefField adds to each candidate label's cost the messages of
 * a pixel's existing neighbours, each read at that neighbour's own position. selectDisparities
 * then turns the beliefs into one label per pixel, which disparityImage and depthImageOf render as
 * grey levels. Message positions that must not be read are filled with large values like 1000, so
 * any wrong read shows in an exact whole-number sum. Labels outside the mask keep belief 0 and are
 * never selected, and a pixel whose candidates are all infinite, NaN or the largest finite float
 * gets -1.
 */
#include "core/beliefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace kestrel::detail {
namespace {

using test_support::operator<<;  // case-table rows print as their names

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMaxFinite = std::numeric_limits<float>::max();

// Marks every label of every pixel as a candidate, so the belief is computed for all labels.
LabelMask fullMask(int rows, int cols) {
  LabelMask mask = createPixelArray<uint8_t>(rows, cols, kLabelCount);
  for (uint8_t& m : mask.data) m = 1;
  return mask;
}

void fill(PixelArray<float>& array, float value) {
  for (float& v : array.data) v = value;
}

// A pixel of a 3x3 grid and the belief terms it must see: cost 16 + 32k, and
// from its neighbours below, above, right and left the messages 1, 2, 4 and
// 8, stored at those neighbours. Every other message position, including the
// pixel's own and those of the missing neighbours of a border pixel, holds
// 1000, so reading a wrong position shows in the sum.
struct BeliefCase {
  const char* name;
  int r, c;
  float expectedMessages;  // sum of the messages the pixel must receive
};

class BeliefOfPixel : public ::testing::TestWithParam<BeliefCase> {};

TEST_P(BeliefOfPixel, IsItsCostPlusTheMessagesOfItsExistingNeighbours) {
  const BeliefCase t = GetParam();
  const int rows = 3, cols = 3;
  CostVolume costs = createPixelArray<float>(rows, cols, kLabelCount);
  fill(costs, 5000.0f);
  NodeMessageFields m = createNodeMessageFields(rows, cols, kLabelCount);
  // 1000 everywhere else, far above 1 + 2 + 4 + 8, so any extra or misplaced read breaks the exact
  // sum.
  for (NodeMessageField* field : {&m.fromBelow, &m.fromAbove, &m.fromRight, &m.fromLeft})
    fill(*field, 1000.0f);
  // Each message is written at the neighbour it comes from (fromBelow at row r + 1, fromLeft at
  // column c - 1), and only where that neighbour exists; for example, the corner (0, 0) gets
  // fromBelow at (1, 0) and fromRight at (0, 1), so its expected sum is 1 + 4 = 5.
  for (int k = 0; k < kLabelCount; ++k) {
    costs(t.r, t.c, k) = 16.0f + 32.0f * k;
    if (t.r + 1 < rows) m.fromBelow(t.r + 1, t.c, k) = 1.0f;
    if (t.r > 0) m.fromAbove(t.r - 1, t.c, k) = 2.0f;
    if (t.c + 1 < cols) m.fromRight(t.r, t.c + 1, k) = 4.0f;
    if (t.c > 0) m.fromLeft(t.r, t.c - 1, k) = 8.0f;
  }

  const BeliefField beliefs = computeBeliefField(fullMask(rows, cols), costs, m);

  // The field has the cost volume's shape: one belief per pixel and label.
  ASSERT_EQ(beliefs.rows, rows);
  ASSERT_EQ(beliefs.cols, cols);
  ASSERT_EQ(beliefs.depth, kLabelCount);
  for (int k = 0; k < kLabelCount; ++k) {
    // For the interior pixel and label 2 this is 16 + 64 + 15 = 95; every term is a whole number,
    // so the sum is exact.
    EXPECT_EQ(beliefs(t.r, t.c, k), 16.0f + 32.0f * k + t.expectedMessages) << "label " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, BeliefOfPixel,
    ::testing::Values(BeliefCase{"TopLeftCornerGetsBelowAndRight", 0, 0, 1 + 4},
                      BeliefCase{"TopRightCornerGetsBelowAndLeft", 0, 2, 1 + 8},
                      BeliefCase{"BottomLeftCornerGetsAboveAndRight", 2, 0, 2 + 4},
                      BeliefCase{"BottomRightCornerGetsAboveAndLeft", 2, 2, 2 + 8},
                      BeliefCase{"TopEdgeGetsAllButAbove", 0, 1, 1 + 4 + 8},
                      BeliefCase{"BottomEdgeGetsAllButBelow", 2, 1, 2 + 4 + 8},
                      BeliefCase{"LeftEdgeGetsAllButLeft", 1, 0, 1 + 2 + 4},
                      BeliefCase{"RightEdgeGetsAllButRight", 1, 2, 1 + 2 + 8},
                      BeliefCase{"InteriorGetsAllFour", 1, 1, 1 + 2 + 4 + 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BeliefField, OfASinglePixelIsItsCostAlone) {
  CostVolume costs = createPixelArray<float>(1, 1, kLabelCount);
  for (int k = 0; k < kLabelCount; ++k) costs(0, 0, k) = 0.25f * k + 1.0f;
  NodeMessageFields m = createNodeMessageFields(1, 1, kLabelCount);
  // A lone pixel has no neighbours, so none of these 1000s may be added.
  for (NodeMessageField* field : {&m.fromBelow, &m.fromAbove, &m.fromRight, &m.fromLeft})
    fill(*field, 1000.0f);

  const BeliefField beliefs = computeBeliefField(fullMask(1, 1), costs, m);
  for (int k = 0; k < kLabelCount; ++k) EXPECT_EQ(beliefs(0, 0, k), 0.25f * k + 1.0f);
}

// Cost 1 and four messages of 2^-24 (half a unit in the last place of 1):
// added one by one in single precision, each sum rounds back to 1; summed
// first, or in double precision, they would give 1 + 2^-22.
TEST(BeliefField, RoundsEachPartialSumToSinglePrecisionCostFirst) {
  CostVolume costs = createPixelArray<float>(3, 3, kLabelCount);
  fill(costs, 1.0f);
  NodeMessageFields m = createNodeMessageFields(3, 3, kLabelCount);
  for (NodeMessageField* field : {&m.fromBelow, &m.fromAbove, &m.fromRight, &m.fromLeft})
    fill(*field, std::ldexp(1.0f, -24));

  const BeliefField beliefs = computeBeliefField(fullMask(3, 3), costs, m);
  // The centre pixel has all four neighbours, so it takes four additions, each rounding back to 1.
  EXPECT_EQ(beliefs(1, 1, 0), 1.0f);
}

TEST(BeliefField, NonCandidatesKeepZeroAndAreNeverChosenEvenWhenZeroIsLeast) {
  CostVolume costs = createPixelArray<float>(2, 2, kLabelCount);
  fill(costs, 3.0f);
  NodeMessageFields m = createNodeMessageFields(2, 2, kLabelCount);
  for (NodeMessageField* field : {&m.fromBelow, &m.fromAbove, &m.fromRight, &m.fromLeft})
    fill(*field, 0.5f);
  LabelMask mask = createPixelArray<uint8_t>(2, 2, kLabelCount);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) {
      mask(r, c, 5) = 1;
      mask(r, c, 11) = 1;
      costs(r, c, 11) = 2.0f;
    }

  const BeliefField beliefs = computeBeliefField(mask, costs, m);
  const DisparityMap labels = selectDisparities(beliefs, mask);

  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < kLabelCount; ++k) {
        if (k == 5 || k == 11) continue;
        EXPECT_EQ(beliefs(r, c, k), 0.0f) << "label " << k << " at " << r << "," << c;
      }
      EXPECT_EQ(beliefs(r, c, 5), 4.0f);   // corner: cost + two messages
      // Cost 2 plus the two messages of 0.5 that a corner pixel of a 2x2 grid receives.
      EXPECT_EQ(beliefs(r, c, 11), 3.0f);
      // Label 11 beats label 5 (3 < 4), and the 0 beliefs of the other labels do not count even
      // though they are smaller.
      EXPECT_EQ(labels(r, c, 0), 11.0f) << "pixel " << r << "," << c;
    }
}

struct SelectionCase {
  const char* name;
  std::vector<std::pair<int, float>> candidates;  // label, belief; other labels hold belief 0
  float expectedLabel;
};

class SelectDisparity : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectDisparity, PicksTheFirstCandidateOfLeastBelief) {
  const SelectionCase t = GetParam();
  BeliefField beliefs = createPixelArray<float>(1, 1, kLabelCount);
  LabelMask mask = createPixelArray<uint8_t>(1, 1, kLabelCount);
  for (const auto& [label, belief] : t.candidates) {
    beliefs(0, 0, label) = belief;
    mask(0, 0, label) = 1;
  }
  const DisparityMap labels = selectDisparities(beliefs, mask);
  // One label per pixel, so the map's depth is 1.
  ASSERT_EQ(labels.rows, 1);
  ASSERT_EQ(labels.cols, 1);
  ASSERT_EQ(labels.depth, 1);
  EXPECT_EQ(labels(0, 0, 0), t.expectedLabel);
}

// The first case fixes the tie rule: labels 3 and 9 both hold 1.5, and the lower label wins. An
// empty mask gives -1, and so does a lone candidate whose belief is infinity or the largest finite
// float; NaN compares false, so label 10 wins over it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectDisparity,
    ::testing::Values(
        SelectionCase{"TieBetween3And9GoesTo3", {{1, 4.0f}, {3, 1.5f}, {9, 1.5f}, {12, 2.0f}}, 3},
        SelectionCase{"ZeroBeliefOfNonCandidatesIsIgnored", {{4, 2.0f}, {7, 1.5f}}, 7},
        SelectionCase{"NegativeBeliefWins", {{0, 1.0f}, {12, -3.0f}}, 12},
        SelectionCase{"SingleCandidateAtLabel15", {{15, 20.0f}}, 15},
        SelectionCase{"InfiniteBeliefLosesToFinite", {{2, kInf}, {8, 25.0f}}, 8},
        SelectionCase{"NoCandidateGivesMinusOne", {}, -1},
        SelectionCase{"OnlyInfiniteCandidateGivesMinusOne", {{6, kInf}}, -1},
        SelectionCase{"LargestFiniteBeliefIsNotBelowItself", {{6, kMaxFinite}}, -1},
        SelectionCase{"NaNCandidateIsNeverChosen", {{0, std::nanf("")}, {10, 7.0f}}, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DepthImage, HoldsSixteenGreyLevelsPerLabel) {
  DisparityMap labels = createPixelArray<float>(2, 3, 1);
  const float chosen[2][3] = {{0, 1, 15}, {7, 3, 0}};
  // Each label becomes 16 times its value: 1 gives 16, 7 gives 112, 15 gives 240.
  const uint8_t grey[2][3] = {{0, 16, 240}, {112, 48, 0}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) labels(r, c, 0) = chosen[r][c];

  const cv::Mat depth = depthImageOf(disparityImage(labels), kLabelCount);

  ASSERT_EQ(depth.type(), CV_8UC1);
  ASSERT_EQ(depth.rows, 2);
  ASSERT_EQ(depth.cols, 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(depth.at<uint8_t>(r, c), grey[r][c]) << "pixel " << r << "," << c;
}

TEST(DepthImage, OfASinglePixelPipelinePicksTheCheapestLabel) {
  CostVolume costs = createPixelArray<float>(1, 1, kLabelCount);
  fill(costs, 9.0f);
  costs(0, 0, 13) = 0.5f;
  // The message fields are left as created; the expected grey 208 = 13 × 16 needs them to add
  // nothing, so the cheapest cost, 0.5 at label 13, decides.
  const NodeMessageFields m = createNodeMessageFields(1, 1, kLabelCount);
  const LabelMask mask = fullMask(1, 1);
  const DisparityMap labels = selectDisparities(computeBeliefField(mask, costs, m), mask);
  const cv::Mat depth = depthImageOf(disparityImage(labels), kLabelCount);
  ASSERT_EQ(depth.size(), cv::Size(1, 1));
  EXPECT_EQ(depth.at<uint8_t>(0, 0), 208);
}

}  // namespace
}  // namespace kestrel::detail
