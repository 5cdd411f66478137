#include "core/cost_volume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "tests/support/test_support.h"

namespace kestrel::detail {
namespace {

using test_support::operator<<;  // case-table rows print as their names
using test_support::randomImage;
using test_support::uniformImage;

// The cost of any pair at or beyond the truncation distance: 30 * 0.87 in
// single precision.
const float kCappedCost = 30.0f * 0.87f;

bool allZero(const CostVolume& costs, int firstCol, int endCol) {
  for (int r = 0; r < costs.rows; ++r)
    for (int c = firstCol; c < endCol; ++c)
      for (int d = 0; d < kLabelCount; ++d)
        if (costs(r, c, d) != 0.0f) return false;
  return true;
}

// Black against white lies about 442 distance units apart, far beyond the
// truncation: every label of every column from 15 on costs the cap, and the
// cap is the single-precision product, not merely a value near 26.1.
TEST(CostVolume, CostsTheCapOfThirtyTimesPointEightySevenBeyondTheTruncation) {
  const CostVolume costs = computeCostVolume(uniformImage(2, 20, cv::Vec3b(0, 0, 0)),
                                             uniformImage(2, 20, cv::Vec3b(255, 255, 255)), kLabelCount);
  for (int r = 0; r < 2; ++r)
    for (int c = 15; c < 20; ++c)
      for (int d = 0; d < kLabelCount; ++d)
        ASSERT_EQ(costs(r, c, d), kCappedCost) << "pixel " << r << "," << c << ", label " << d;
}

// One reference pixel, (0, 15), against the sixteen right-image pixels
// (0, 15 - d). Each label sees its own colour difference, so the table also
// checks that label d looks d columns to the left.
TEST(CostVolume, CostOfEachLabelIsTheTruncatedScaledDistanceToThePixelDColumnsLeft) {
  struct Case {
    const char* name;
    int delta[3];    // matching pixel minus reference pixel, per channel
    float expected;  // worked out by hand
  };
  const Case cases[kLabelCount] = {
      {"equal pixels", {0, 0, 0}, 0.0f},
      {"distance 5", {3, 4, 0}, 5.0f * 0.87f},
      {"distance 7", {2, 3, 6}, 7.0f * 0.87f},
      {"distance sqrt 3 rounds once", {1, 1, 1}, std::sqrt(3.0f) * 0.87f},
      {"distance exactly 30 over two channels", {18, 24, 0}, kCappedCost},
      {"distance exactly 30 in one channel", {30, 0, 0}, kCappedCost},
      {"distance exactly 30 downwards", {0, 0, -30}, kCappedCost},
      {"distance 29 stays below the cap", {29, 0, 0}, 29.0f * 0.87f},
      {"distance 31 is capped", {31, 0, 0}, kCappedCost},
      {"distance about 114 is capped", {-100, 50, 20}, kCappedCost},
      {"distance 13 with a negative channel", {0, -5, 12}, 13.0f * 0.87f},
      {"white against grey is capped", {155, 155, 155}, kCappedCost},
      {"black against grey is capped", {-100, -100, -100}, kCappedCost},
      {"distance 1", {0, 1, 0}, 0.87f},
      {"distance exactly 30 over three channels", {20, 20, 10}, kCappedCost},
      {"distance sqrt 842 just below the cap", {-21, -20, -1}, std::sqrt(842.0f) * 0.87f},
  };
  const cv::Vec3b grey(100, 100, 100);
  const cv::Mat reference = uniformImage(1, 32, grey);
  // Columns right of 15 hold black, which no label may look at from (0, 15).
  cv::Mat matching = uniformImage(1, 32, cv::Vec3b(0, 0, 0));
  for (int d = 0; d < kLabelCount; ++d) {
    cv::Vec3b& pixel = matching.at<cv::Vec3b>(0, 15 - d);
    for (int ch = 0; ch < 3; ++ch) pixel[ch] = static_cast<uint8_t>(100 + cases[d].delta[ch]);
  }

  const CostVolume costs = computeCostVolume(reference, matching, kLabelCount);

  for (int d = 0; d < kLabelCount; ++d) {
    EXPECT_EQ(costs(0, 15, d), cases[d].expected) << "label " << d << ": " << cases[d].name;
  }
}

TEST(CostVolume, IdenticalImagesCostNothingAtLabelZeroFromColumn15On) {
  const cv::Mat image = randomImage(5, 24, 7);
  const CostVolume costs = computeCostVolume(image, image.clone(), kLabelCount);
  ASSERT_EQ(costs.rows, 5);
  ASSERT_EQ(costs.cols, 24);
  ASSERT_EQ(costs.depth, kLabelCount);
  for (int r = 0; r < 5; ++r)
    for (int c = 15; c < 24; ++c) EXPECT_EQ(costs(r, c, 0), 0.0f) << "pixel " << r << "," << c;
}

TEST(CostVolume, ColumnsZeroToFourteenHoldZeroWhateverTheImagesHold) {
  const CostVolume costs = computeCostVolume(randomImage(4, 20, 1), randomImage(4, 20, 2), kLabelCount);
  EXPECT_TRUE(allZero(costs, 0, 15));
  EXPECT_FALSE(allZero(costs, 15, 20)) << "random images should cost something from column 15";
}

TEST(CostVolume, EveryCostLiesBetweenZeroAndTheCap) {
  const CostVolume costs = computeCostVolume(randomImage(6, 40, 3), randomImage(6, 40, 4), kLabelCount);
  for (float cost : costs.data) {
    EXPECT_GE(cost, 0.0f);
    EXPECT_LE(cost, kCappedCost);
  }
}

struct WidthCase {
  const char* name;
  int cols;
  bool allZero;
};

class CostVolumeWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(CostVolumeWidth, ImagesOfFifteenColumnsOrFewerGiveZeros) {
  const WidthCase t = GetParam();
  const CostVolume costs = computeCostVolume(uniformImage(3, t.cols, cv::Vec3b(0, 0, 0)),
                                             uniformImage(3, t.cols, cv::Vec3b(255, 255, 255)), kLabelCount);
  EXPECT_EQ(costs.rows, 3);
  EXPECT_EQ(costs.cols, t.cols);
  EXPECT_EQ(costs.depth, kLabelCount);
  EXPECT_EQ(costs.data.size(), static_cast<std::size_t>(3 * t.cols * kLabelCount));
  EXPECT_EQ(allZero(costs, 0, t.cols), t.allZero);
}

INSTANTIATE_TEST_SUITE_P(Widths, CostVolumeWidth,
                         ::testing::Values(WidthCase{"OneColumnIsAllZero", 1, true},
                                           WidthCase{"EightColumnsAreAllZero", 8, true},
                                           WidthCase{"FifteenColumnsAreAllZero", 15, true},
                                           WidthCase{"SixteenColumnsFillColumn15", 16, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColourDistance, IsTheSquareRootOfTheExactSumOfSquaredChannelDifferences) {
  struct Case {
    const char* name;
    cv::Vec3b first, second;
    float expected;  // the exact integer sum, rounded only by the square root
  };
  const Case cases[] = {
      {"equal pixels", {9, 99, 199}, {9, 99, 199}, 0.0f},
      {"3-4-5 triangle", {10, 20, 30}, {13, 16, 30}, 5.0f},
      {"a difference below zero does not wrap", {0, 0, 0}, {255, 0, 0}, 255.0f},
      {"black against white", {0, 0, 0}, {255, 255, 255}, std::sqrt(195075.0f)},
      {"large mixed sum", {255, 0, 128}, {0, 255, 0}, std::sqrt(146434.0f)},
      {"sum of 90000", {200, 0, 100}, {0, 200, 0}, 300.0f},
  };
  for (const Case& t : cases) {
    cv::Mat first = uniformImage(2, 4, cv::Vec3b(1, 2, 3));
    cv::Mat second = uniformImage(3, 5, cv::Vec3b(4, 5, 6));
    first.at<cv::Vec3b>(1, 2) = t.first;
    second.at<cv::Vec3b>(0, 3) = t.second;
    EXPECT_EQ(colourDistance(first, 1, 2, second, 0, 3), t.expected) << t.name;
    EXPECT_EQ(colourDistance(second, 0, 3, first, 1, 2), t.expected) << t.name << ", swapped";
  }
}

// Pure blue as loaded (B, G, R) = (255, 0, 0) enters the conversion as red:
// OpenCV's 8-bit Lab of red is about (136, 208, 195), of blue about
// (82, 207, 20).
TEST(ConvertToLab, ReadsTheLoadedBlueChannelAsRed) {
  const cv::Mat lab = convertToLab(uniformImage(1, 1, cv::Vec3b(255, 0, 0)));
  ASSERT_EQ(lab.type(), CV_8UC3);
  const cv::Vec3b pixel = lab.at<cv::Vec3b>(0, 0);
  EXPECT_NEAR(pixel[0], 136, 2) << "lightness of red";
  EXPECT_NEAR(pixel[2], 195, 3) << "b of red (yellow side), not of blue";
}

TEST(ConvertToLab, SwappingRedAndBlueOfBothImagesChangesTheCosts) {
  const cv::Mat left = randomImage(4, 24, 11);
  const cv::Mat right = randomImage(4, 24, 12);
  cv::Mat swappedLeft, swappedRight;
  cv::cvtColor(left, swappedLeft, cv::COLOR_BGR2RGB);
  cv::cvtColor(right, swappedRight, cv::COLOR_BGR2RGB);

  const CostVolume costs = computeCostVolume(convertToLab(left), convertToLab(right), kLabelCount);
  const CostVolume swapped = computeCostVolume(convertToLab(swappedLeft), convertToLab(swappedRight), kLabelCount);

  int differing = 0;
  for (std::size_t i = 0; i < costs.data.size(); ++i) differing += costs.data[i] != swapped.data[i];
  EXPECT_GT(differing, 0);
}

// An impulse spreads over the 3x3 neighbourhood with the weights of a
// Gaussian of deviation 0.7: 0.581 at the centre and 0.209 beside it per
// axis, so 255 becomes about 86 in the centre, 31 beside it and 11 on the
// diagonals. (OpenCV's default deviation for a 3x3 aperture, 0.8, would give
// about 70, 32 and 15.)
TEST(SmoothGaussian3x3, SpreadsAnImpulseWithDeviationPointSevenInPlace) {
  cv::Mat image = uniformImage(5, 5, cv::Vec3b(0, 0, 0));
  image.at<cv::Vec3b>(2, 2) = cv::Vec3b(255, 255, 255);
  const uchar* before = image.data;
  smoothGaussian3x3(image);
  EXPECT_EQ(image.data, before) << "smoothed in place";
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_NEAR(image.at<cv::Vec3b>(2, 2)[ch], 86, 1);
    for (const cv::Point side : {cv::Point(1, 2), cv::Point(3, 2), cv::Point(2, 1), cv::Point(2, 3)})
      EXPECT_NEAR(image.at<cv::Vec3b>(side)[ch], 31, 1);
    for (const cv::Point corner :
         {cv::Point(1, 1), cv::Point(3, 1), cv::Point(1, 3), cv::Point(3, 3)})
      EXPECT_NEAR(image.at<cv::Vec3b>(corner)[ch], 11, 1);
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0)[ch], 0);
  }
}

}  // namespace
}  // namespace kestrel::detail
