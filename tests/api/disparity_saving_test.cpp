// kestrel::disparityForSaving: the saved files give back every disparity.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <kestrel/stereo.h>
#include <opencv2/imgcodecs.hpp>

namespace kestrel {
namespace {

// Encodes and decodes in memory, with IMREAD_UNCHANGED so that 16-bit and float pixels come back
// unconverted.
cv::Mat roundTrip(const cv::Mat& disparity, const std::string& extension) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(extension, disparityForSaving(disparity, extension), bytes));
  return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}

// Every label 0 to 255, 16 rows of 16, in a map that is not square (so that
// a flipped or transposed file shows).
cv::Mat everyLabel() {
  // With 17 columns, label i sits at (i / 17, i % 17): 255 lands at (15, 0), and the rest of row
  // 15 stays 0.
  cv::Mat map(16, 17, CV_32SC1, cv::Scalar(0));
  for (int i = 0; i < 256; ++i) map.at<int32_t>(i / 17, i % 17) = i;
  return map;
}

TEST(DisparityForSaving, SixteenBitPngHoldsEveryLabelTimes256) {
  const cv::Mat map = everyLabel();
  const cv::Mat back = roundTrip(map, ".png");
  ASSERT_EQ(back.type(), CV_16UC1);
  cv::Mat expected;
  // Label 3, for example, is expected as 768.
  map.convertTo(expected, CV_16U, 256);
  EXPECT_EQ(cv::countNonZero(back != expected), 0);
  EXPECT_EQ(back.at<uint16_t>(15, 0), 255 * 256);
}

TEST(DisparityForSaving, SixteenBitPngKeepsSubPixelSteps) {
  // Beyond 255.996 every disparity stores 65535, also where 256 d leaves
  // the range of an int (d >= 2^23).
  const cv::Mat map = (cv::Mat_<float>(1, 9) << 0.00390625f, 17.5f, 255.99609375f, -2.f,
                       std::numeric_limits<float>::quiet_NaN(), 300.f, 8388608.f, 3e38f,
                       std::numeric_limits<float>::infinity());
  // An upper-case extension is accepted like ".png".
  const cv::Mat back = roundTrip(map, ".PNG");
  ASSERT_EQ(back.type(), CV_16UC1);
  // Traced: 1/256 gives 1, 17.5 gives 4480, 255.99609375 gives 65535, -2 gives 0 (clamped). NaN
  // and infinity both give 0, while 300, 2^23 and 3e38 all saturate to 65535.
  const cv::Mat expected =
      (cv::Mat_<uint16_t>(1, 9) << 1, 4480, 65535, 0, 0, 65535, 65535, 65535, 0);
  EXPECT_EQ(cv::countNonZero(back != expected), 0) << back;
}

TEST(DisparityForSaving, PfmHoldsTheExactValuesInOrder) {
  const cv::Mat labels = everyLabel();
  cv::Mat back = roundTrip(labels, ".pfm");
  ASSERT_EQ(back.type(), CV_32FC1);
  cv::Mat expected;
  labels.convertTo(expected, CV_32F);
  EXPECT_EQ(cv::countNonZero(back != expected), 0);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  const cv::Mat subPixel = (cv::Mat_<float>(2, 3) << 0.1f, 63.77f, nan, -1.5f, infinity, 2.f);
  back = roundTrip(subPixel, ".pfm");
  ASSERT_EQ(back.type(), CV_32FC1);
  EXPECT_EQ(back.at<float>(0, 0), 0.1f);
  EXPECT_EQ(back.at<float>(0, 1), 63.77f);
  // No disparity, whichever non-finite value says so, is NaN.
  EXPECT_TRUE(std::isnan(back.at<float>(0, 2)));
  EXPECT_EQ(back.at<float>(1, 0), -1.5f);
  // Infinity comes back as NaN, not as infinity.
  EXPECT_TRUE(std::isnan(back.at<float>(1, 1)));
  EXPECT_EQ(back.at<float>(1, 2), 2.f);
}

TEST(DisparityForSaving, RefusesOtherExtensionsAndMaps) {
  const cv::Mat map(2, 2, CV_32SC1, cv::Scalar(1));
  // Refused: other formats, an extension without its dot, and the empty string.
  for (const char* extension : {".bmp", ".jpg", "png", ".tiff", ""}) {
    EXPECT_THROW(disparityForSaving(map, extension), std::invalid_argument) << extension;
  }
  // 8-bit maps are refused, as is an empty map below.
  EXPECT_THROW(disparityForSaving(cv::Mat(2, 2, CV_8UC1), ".png"), std::invalid_argument);
  EXPECT_THROW(disparityForSaving(cv::Mat(), ".pfm"), std::invalid_argument);
}

}  // namespace
}  // namespace kestrel
