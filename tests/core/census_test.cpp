// The census transform and the Hamming distance: worked examples, the
// definition on random images with OpenCV's replicated border, and the
// accelerated transform against the reference one under every kernel policy.
#include "core/census.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <opencv2/core.hpp>

#include "core/thread_team.h"
#include "tests/support/kernel_policies.h"
#include "tests/support/test_support.h"

namespace kestrel::detail {
namespace {

using test_support::randomImage;

// An image whose pixel intensities (channel sums) are the given values:
// the value in channel 0, the others 0.
cv::Mat imageOfIntensities(int rows, int cols, std::initializer_list<int> values) {
  cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(0, 0, 0));
  auto value = values.begin();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) image.at<cv::Vec3b>(r, c)[0] = static_cast<uint8_t>(*value++);
  return image;
}

// The census as written in textbooks, over OpenCV's replicated border: the
// channel sums padded by copyMakeBorder, the window walked in raster order.
CensusImage definitionCensus(const cv::Mat& image, cv::Size window) {
  const int rw = window.width / 2, rh = window.height / 2;
  cv::Mat sums(image.size(), CV_32SC1);
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.cols; ++c) {
      const cv::Vec3b p = image.at<cv::Vec3b>(r, c);
      sums.at<int>(r, c) = p[0] + p[1] + p[2];
    }
  cv::Mat padded;
  cv::copyMakeBorder(sums, padded, rh, rh, rw, rw, cv::BORDER_REPLICATE);
  CensusImage census = createPixelArray<uint64_t>(image.rows, image.cols, 1);
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.cols; ++c) {
      const int centre = padded.at<int>(r + rh, c + rw);
      int bit = 0;
      for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x) {
          if (y == rh && x == rw) continue;
          if (padded.at<int>(r + y, c + x) < centre) census(r, c, 0) |= uint64_t{1} << bit;
          ++bit;
        }
    }
  return census;
}

void expectSameCensus(const CensusImage& actual, const CensusImage& expected,
                      const std::string& label) {
  ASSERT_EQ(actual.rows, expected.rows) << label;
  ASSERT_EQ(actual.cols, expected.cols) << label;
  for (int r = 0; r < expected.rows; ++r)
    for (int c = 0; c < expected.cols; ++c)
      ASSERT_EQ(actual(r, c, 0), expected(r, c, 0)) << label << ", pixel " << r << "," << c;
}

// Intensities
//   1 5 9
//   4 5 6
//   7 3 5
// Centre (1, 1), 5: the darker neighbours 1, 4 and 3 are window pixels 0, 3
// and 6. Corner (2, 2), 5, sees the replicated rows and columns
//   5 6 6 / 3 . 5 / 3 5 5: the darker 3s are window pixels 3 and 5.
TEST(CensusTransform, SetsTheBitsOfDarkerNeighboursInRasterOrderOverAReplicatedBorder) {
  const cv::Mat image = imageOfIntensities(3, 3, {1, 5, 9, 4, 5, 6, 7, 3, 5});
  const CensusImage census = censusTransform(image, cv::Size(3, 3));
  EXPECT_EQ(census(1, 1, 0), 0b1001001u);
  EXPECT_EQ(census(2, 2, 0), 0b101000u);
  EXPECT_EQ(census(0, 0, 0), 0u) << "nothing is darker than the darkest pixel";
  // Intensity is the sum of the three channels: (3, 0, 0) equals (1, 1, 1).
  cv::Mat mixed = imageOfIntensities(1, 3, {2, 3, 4});
  mixed.at<cv::Vec3b>(0, 1) = cv::Vec3b(1, 1, 1);
  EXPECT_EQ(censusTransform(mixed, cv::Size(3, 1))(0, 1, 0), 0b01u);
  // Lines: 3 x 1 compares left (bit 0) and right (bit 1), 1 x 3 above and below.
  const cv::Mat row = imageOfIntensities(1, 3, {2, 5, 1});
  EXPECT_EQ(censusTransform(row, cv::Size(3, 1))(0, 1, 0), 0b11u);
  const cv::Mat column = imageOfIntensities(3, 1, {6, 5, 1});
  EXPECT_EQ(censusTransform(column, cv::Size(1, 3))(1, 0, 0), 0b10u);
}

TEST(CensusTransform, TakesOddWindowsOfThreeToSixtyFivePixels) {
  for (const cv::Size window : {cv::Size(3, 1), cv::Size(1, 3), cv::Size(7, 9), cv::Size(9, 7),
                                cv::Size(5, 13), cv::Size(1, 65)}) {
    EXPECT_TRUE(isCensusWindow(window)) << window;
  }
  for (const cv::Size window : {cv::Size(1, 1), cv::Size(4, 5), cv::Size(5, 4), cv::Size(9, 9),
                                cv::Size(3, 23), cv::Size(0, 3), cv::Size(-3, 3),
                                cv::Size(1 << 16 | 1, 1 << 16 | 1)}) {
    EXPECT_FALSE(isCensusWindow(window)) << window;
  }
}

struct CensusCase {
  const char* name;
  int rows, cols;
  cv::Size window;
};
using test_support::operator<<;

class CensusTransformCase : public testing::TestWithParam<CensusCase> {};

// Both paths against the definition; windows wider and taller than the
// image, rows shorter than, equal to and longer than the vector width.
TEST_P(CensusTransformCase, GivesTheDefinitionsBitsOnBothPathsUnderEveryPolicy) {
  const CensusCase c = GetParam();
  const cv::Mat image = randomImage(c.rows, c.cols, 7u * c.rows + c.cols);
  // Few grey levels, so that equal intensities (no bit) occur often.
  const cv::Mat coarse = image / 64 * 64;
  for (const cv::Mat& input : {image, coarse}) {
    const CensusImage expected = definitionCensus(input, c.window);
    expectSameCensus(censusTransform(input, c.window), expected, "reference path");
    forEachKernelPolicy([&](KernelPolicy policy) {
      for (const int threads : {1, 2, 3}) {
        ThreadTeam team(threads);
        expectSameCensus(censusTransform(input, c.window, team), expected,
                         std::string(kernelPolicyName(policy)) + ", " + std::to_string(threads) +
                             " threads");
      }
    });
  }
}

INSTANTIATE_TEST_SUITE_P(
    RandomImages, CensusTransformCase,
    testing::Values(CensusCase{"OnePixel5x5", 1, 1, {5, 5}}, CensusCase{"Row3x1", 1, 19, {3, 1}},
                    CensusCase{"Column1x3", 17, 1, {1, 3}}, CensusCase{"Small7x7", 5, 7, {7, 7}},
                    CensusCase{"Odd5x5", 13, 29, {5, 5}}, CensusCase{"Wide7x9", 11, 41, {7, 9}},
                    CensusCase{"Tall9x7", 23, 17, {9, 7}},
                    CensusCase{"SixtyFourBits5x13", 9, 33, {5, 13}},
                    CensusCase{"SixtyFourBits13x5", 9, 33, {13, 5}}),
    [](const testing::TestParamInfo<CensusCase>& info) { return info.param.name; });

TEST(HammingDistance, CountsTheDifferingBits) {
  EXPECT_EQ(hammingDistance(0, 0), 0);
  EXPECT_EQ(hammingDistance(~uint64_t{0}, 0), 64);
  EXPECT_EQ(hammingDistance(uint64_t{1} << 63, 1), 2);
  EXPECT_EQ(hammingDistance(0b1011, 0b0110), 3);
  std::mt19937_64 random(5);
  for (int i = 0; i < 1000; ++i) {
    const uint64_t a = random(), b = random();
    ASSERT_EQ(hammingDistance(a, b), __builtin_popcountll(a ^ b)) << a << " " << b;
  }
}

}  // namespace
}  // namespace kestrel::detail
