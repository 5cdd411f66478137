/*
 * Tests canonicalLabelling, which picks each pixel's label from its data costs plus the four
 * messages flowing into it, with ties going to the lower label. setLabelling then turns that
 * labelling into a depth image of sixteen grey levels per label and an energy. The tests check
 * tie-breaking, grey scaling, which stored message reaches which pixel, the truncated pair term,
 * single-pixel energy, and that repeated calls agree while returning separate images.
 */
#include "canonical/canonical_labelling.h"

#include <gtest/gtest.h>

#include <string>

#include "core/labelling.h"
#include "core/stereo_types.h"
#include "tests/support/recording_observer.h"
#include "tests/support/system_energy.h"

namespace kestrel::detail {
namespace {

// Costs that make `label` the only free label of a pixel (cost 0, others 1).
void preferLabel(CostVolume& costs, int r, int c, int label) {
  for (int k = 0; k < kLabelCount; ++k) costs(r, c, k) = k == label ? 0.0f : 1.0f;
}

// The labelling with the depth image and energy the solver makes of it.
struct Labelled {
  cv::Mat labels;
  cv::Mat depth;
  std::string energy;
};

// Runs canonicalLabelling, then setLabelling with the default smoothness to fill the depth and
// energy of a Result. The energy comes back as text so the tests can compare it as a string.
Labelled label(const NodeMessageFields& messages, const CostVolume& costs) {
  Result result;
  cv::Mat labels = canonicalLabelling(messages, costs);
  setLabelling(labels, costs, defaultSmoothness(), result);
  return {labels, result.depth, kestrel::test_support::exactText(result.energy)};
}

TEST(CanonicalLabelling, GivesEqualLeastBeliefsToTheLowerLabel) {
  CostVolume costs = createPixelArray<float>(1, 1, kLabelCount);
  for (int k = 0; k < kLabelCount; ++k) costs(0, 0, k) = 4.0f;
  // Labels 3 and 9 tie at the least cost 1.5, and the expected grey 3 * 16 = 48 shows that the
  // lower label wins.
  costs(0, 0, 3) = 1.5f;
  costs(0, 0, 9) = 1.5f;
  const NodeMessageFields messages = createNodeMessageFields(1, 1, kLabelCount);
  EXPECT_EQ(label(messages, costs).depth.at<uint8_t>(0, 0), 3 * 16);
}

TEST(CanonicalLabelling, WritesSixteenGreyLevelsPerLabel) {
  CostVolume costs = createPixelArray<float>(1, 3, kLabelCount);
  preferLabel(costs, 0, 0, 0);
  preferLabel(costs, 0, 1, 1);
  preferLabel(costs, 0, 2, 15);
  const Labelled result = label(createNodeMessageFields(1, 3, kLabelCount), costs);
  ASSERT_EQ(result.labels.type(), CV_32SC1);
  ASSERT_EQ(result.depth.type(), CV_8UC1);
  ASSERT_EQ(result.depth.size(), cv::Size(3, 1));
  EXPECT_EQ(result.depth.at<uint8_t>(0, 0), 0);
  EXPECT_EQ(result.depth.at<uint8_t>(0, 1), 16);
  // The highest label, 15, maps to 15 * 16 = 240, which still fits in eight bits.
  EXPECT_EQ(result.depth.at<uint8_t>(0, 2), 240);
}

// The four messages into the centre of a 3 x 3 grid lower label 7 by one
// each; messages stored at the centre itself go to its neighbours, not to it.
TEST(CanonicalLabelling, AddsTheFourMessagesIntoEachPixel) {
  CostVolume costs = createPixelArray<float>(3, 3, kLabelCount);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) preferLabel(costs, r, c, 2);
  }
  NodeMessageFields messages = createNodeMessageFields(3, 3, kLabelCount);
  messages.fromBelow(2, 1, 7) = -1.0f;
  messages.fromAbove(0, 1, 7) = -1.0f;
  messages.fromRight(1, 2, 7) = -1.0f;
  messages.fromLeft(1, 0, 7) = -1.5f;    // belief of 7: 1 - 4.5 < 0
  messages.fromBelow(1, 1, 9) = -50.0f;  // into (0, 1)
  const cv::Mat depth = label(messages, costs).depth;
  EXPECT_EQ(depth.at<uint8_t>(1, 1), 7 * 16);
  EXPECT_EQ(depth.at<uint8_t>(0, 1), 9 * 16);
  // Pixel (2, 1) gets none of the set messages, so it keeps its free label 2.
  EXPECT_EQ(depth.at<uint8_t>(2, 1), 2 * 16);
}

struct PairCase {
  int left, right;
  const char* energy;
};

TEST(CanonicalLabelling, ScoresTruncatedLabelDifferences) {
  // With zero messages each pixel takes its free label at cost 0, so the energy is the pair term
  // alone. Differences 15 and 10 both score 10, showing the truncation, while difference 2 scores
  // 2.
  for (const PairCase& pair : {PairCase{0, 15, "10"}, PairCase{0, 10, "10"}, PairCase{3, 5, "2"}}) {
    // Each pair is tried as a horizontal and as a vertical neighbour.
    for (const bool vertical : {false, true}) {
      CostVolume costs = createPixelArray<float>(vertical ? 2 : 1, vertical ? 1 : 2, kLabelCount);
      preferLabel(costs, 0, 0, pair.left);
      preferLabel(costs, vertical ? 1 : 0, vertical ? 0 : 1, pair.right);
      EXPECT_EQ(label(createNodeMessageFields(costs.rows, costs.cols, kLabelCount), costs).energy, pair.energy)
          << pair.left << " and " << pair.right << (vertical ? ", vertical" : ", horizontal");
    }
  }
}

TEST(CanonicalLabelling, ScoresASinglePixelByTheCostOfItsLabel) {
  CostVolume costs = createPixelArray<float>(1, 1, kLabelCount);
  // Costs fall from 20 to 5 as the label rises, but label 6 at 2.25 undercuts them all. A lone
  // pixel has no neighbours, so the energy is that cost.
  for (int k = 0; k < kLabelCount; ++k) costs(0, 0, k) = 20.0f - k;
  costs(0, 0, 6) = 2.25f;
  const Labelled result = label(createNodeMessageFields(1, 1, kLabelCount), costs);
  EXPECT_EQ(result.energy, "2.25");
  EXPECT_EQ(result.labels.at<int32_t>(0, 0), 6);
  EXPECT_EQ(result.depth.at<uint8_t>(0, 0), 6 * 16);
}

TEST(CanonicalLabelling, GivesTheSameResultTwiceInSeparateImages) {
  CostVolume costs = createPixelArray<float>(4, 5, kLabelCount);
  NodeMessageFields messages = createNodeMessageFields(4, 5, kLabelCount);
  cv::RNG rng(3);
  // A fixed seed gives the same random costs and messages on every run.
  for (float& v : costs.data) v = rng.uniform(0.0f, 26.1f);
  for (NodeMessageField* field :
       {&messages.fromBelow, &messages.fromAbove, &messages.fromRight, &messages.fromLeft}) {
    for (float& v : field->data) v = rng.uniform(-3.0f, 3.0f);
  }
  const Labelled first = label(messages, costs);
  const Labelled second = label(messages, costs);
  EXPECT_EQ(first.energy, second.energy);
  EXPECT_EQ(cv::countNonZero(first.labels != second.labels), 0);
  // Equal contents held in different buffers mean each call writes a fresh labels image.
  EXPECT_NE(first.labels.data, second.labels.data);
}

}  // namespace
}  // namespace kestrel::detail
