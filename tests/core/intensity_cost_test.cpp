/*
 * Checks intensityDistance and computeIntensityCostVolume. The distance is the absolute difference
 * of the two pixels' channel means, so channel order cannot change the volume. Each cost is that
 * distance capped at 30 and scaled by 0.87. The first 15 columns stay zero, and so does the whole
 * volume for images 15 columns wide or narrower.
 */
#include "core/intensity_cost.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "tests/support/test_support.h"

namespace kestrel::detail {
namespace {

using test_support::randomImage;

// Returns a copy with channels 0 and 2 exchanged; mixChannels writes into an allocated
// destination, so it is created first with the source's size and type.
cv::Mat swapRedAndBlue(const cv::Mat& image) {
  cv::Mat swapped;
  // Pairs of source and destination channel: 0 to 2, 1 to 1, 2 to 0.
  const int fromTo[] = {0, 2, 1, 1, 2, 0};
  swapped.create(image.size(), image.type());
  cv::mixChannels(&image, 1, &swapped, 1, fromTo, 3);
  return swapped;
}

TEST(IntensityDistance, IsTheDifferenceOfTheChannelMeans) {
  cv::Mat first(1, 1, CV_8UC3, cv::Scalar(10, 20, 40));  // mean 70 / 3
  cv::Mat second(1, 1, CV_8UC3, cv::Scalar(0, 0, 1));    // mean 1 / 3
  // Means 70/3 and 1/3 differ by 23; swapping the arguments gives the same value, so the distance
  // is absolute.
  EXPECT_EQ(intensityDistance(first, 0, 0, second, 0, 0), static_cast<float>(70.0 / 3 - 1.0 / 3));
  EXPECT_EQ(intensityDistance(second, 0, 0, first, 0, 0),
            intensityDistance(first, 0, 0, second, 0, 0));
}

TEST(IntensityCostVolume, DoesNotDependOnTheChannelOrder) {
  const cv::Mat left = randomImage(7, 40, 1);
  const cv::Mat right = randomImage(7, 40, 2);
  const CostVolume costs = computeIntensityCostVolume(left, right, kLabelCount);
  const CostVolume swapped =
      computeIntensityCostVolume(swapRedAndBlue(left), swapRedAndBlue(right), kLabelCount);
  ASSERT_EQ(costs.data.size(), swapped.data.size());
  EXPECT_TRUE(std::equal(costs.data.begin(), costs.data.end(), swapped.data.begin()));
}

TEST(IntensityCostVolume, CapsTheDistanceAtThirty) {
  // Left column 20 against right columns 20 - d: intensity 200 against 0 for
  // even d (distance 200), against 170 for odd d (distance exactly 30).
  cv::Mat left(1, 21, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::Mat right(1, 21, CV_8UC3, cv::Scalar(0, 0, 0));
  left.at<cv::Vec3b>(0, 20) = cv::Vec3b(200, 200, 200);
  for (int c = 1; c < 21; c += 2) right.at<cv::Vec3b>(0, c) = cv::Vec3b(170, 170, 170);
  const CostVolume costs = computeIntensityCostVolume(left, right, kLabelCount);
  // Both distances, 200 and exactly 30, reach the cap, so every label ends at the same value.
  const float cap = 30.0f * 0.87f;
  for (int d = 0; d < kLabelCount; ++d) EXPECT_EQ(costs(0, 20, d), cap) << "label " << d;
}

TEST(IntensityCostVolume, LeavesColumnsZeroToFourteenAtZero) {
  const CostVolume costs = computeIntensityCostVolume(randomImage(5, 30, 3), randomImage(5, 30, 4), kLabelCount);
  bool laterColumnsHoldCosts = false;
  for (int r = 0; r < costs.rows; ++r) {
    for (int c = 0; c < costs.cols; ++c) {
      for (int d = 0; d < kLabelCount; ++d) {
        if (c < 15) {
          EXPECT_EQ(costs(r, c, d), 0.0f) << r << "," << c << "," << d;
        } else if (costs(r, c, d) != 0.0f) {
          laterColumnsHoldCosts = true;
        }
      }
    }
  }
  // Guards against a volume that is zero everywhere, which would pass the column check trivially.
  EXPECT_TRUE(laterColumnsHoldCosts);
}

TEST(IntensityCostVolume, IsAllZeroForImagesFifteenColumnsWideOrNarrower) {
  // Widths 1, 7 and 15 still get a full rows by cols by labels volume.
  for (const int cols : {1, 7, 15}) {
    const CostVolume costs =
        computeIntensityCostVolume(randomImage(4, cols, 5), randomImage(4, cols, 6), kLabelCount);
    EXPECT_EQ(costs.rows, 4);
    EXPECT_EQ(costs.cols, cols);
    EXPECT_EQ(costs.depth, kLabelCount);
    for (const float cost : costs.data) ASSERT_EQ(cost, 0.0f) << cols << " columns";
  }
}

}  // namespace
}  // namespace kestrel::detail
