// kestrel::colorizeDisparity and kestrel::errorPicture: what each pixel of
// the pictures shows.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include <kestrel/stereo.h>
#include <opencv2/imgproc.hpp>

namespace kestrel {
namespace {

cv::Vec3b turbo(int index) {
  cv::Mat grey(1, 1, CV_8UC1, cv::Scalar(index)), colour;
  cv::applyColorMap(grey, colour, cv::COLORMAP_TURBO);
  return colour.at<cv::Vec3b>(0, 0);
}

// Label c mod labelCount in column c.
cv::Mat columnLabels(int rows, int cols, int labelCount) {
  cv::Mat map(rows, cols, CV_32SC1);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) map.at<int32_t>(r, c) = c % labelCount;
  return map;
}

TEST(ColorizeDisparity, SpansTheColourMapOverTheLabelsAndAddsALabelledBar) {
  const int labelCount = 16;
  cv::Mat map = columnLabels(30, 160, labelCount);
  map.at<int32_t>(0, 0) = -3;  // below the range: the first colour
  map.at<int32_t>(1, 0) = 40;  // above it: the last
  const cv::Mat picture = colorizeDisparity(map, labelCount);
  ASSERT_EQ(picture.type(), CV_8UC3);
  ASSERT_EQ(picture.cols, 160);
  ASSERT_GT(picture.rows, 30 + 15);  // the bar and its labels
  ASSERT_LT(picture.rows, 30 + 40);
  EXPECT_EQ(picture.at<cv::Vec3b>(5, 0), turbo(0));
  EXPECT_EQ(picture.at<cv::Vec3b>(5, 15), turbo(255));
  EXPECT_EQ(picture.at<cv::Vec3b>(5, 5), turbo(85));  // 5 x 255 / 15
  EXPECT_EQ(picture.at<cv::Vec3b>(0, 0), turbo(0));
  EXPECT_EQ(picture.at<cv::Vec3b>(1, 0), turbo(255));

  // The bar: one 10-column segment per label, in the map's colours; below
  // it white tick labels.
  int barRow = -1;
  for (int r = 30; r < picture.rows && barRow < 0; ++r) {
    if (picture.at<cv::Vec3b>(r, 0) == turbo(0)) barRow = r;
  }
  ASSERT_GE(barRow, 0) << "no colour bar under the map";
  for (int label = 0; label < labelCount; ++label) {
    EXPECT_EQ(picture.at<cv::Vec3b>(barRow, 10 * label + 5), turbo(label * 255 / 15))
        << "label " << label;
  }
  cv::Mat grey;
  cv::cvtColor(picture.rowRange(barRow + 1, picture.rows), grey, cv::COLOR_BGR2GRAY);
  EXPECT_GT(cv::countNonZero(grey > 200), 20) << "no tick labels";
}

TEST(ColorizeDisparity, ShowsPixelsWithoutADisparityInBlackAndSubPixelValuesBetween) {
  cv::Mat map(2, 50, CV_32FC1, cv::Scalar(2.5));
  map.at<float>(0, 1) = std::numeric_limits<float>::quiet_NaN();
  map.at<float>(0, 2) = std::numeric_limits<float>::infinity();
  const cv::Mat picture = colorizeDisparity(map, 6);
  EXPECT_EQ(picture.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(picture.at<cv::Vec3b>(0, 2), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(picture.at<cv::Vec3b>(0, 0), turbo(128));  // round(2.5 x 255 / 5)
}

// The size a front end checks an output format's limits against before a
// run is the size of the picture drawn after it; the bar grows with maps
// wider than 800 pixels.
TEST(ColorizeDisparity, HasTheSizeColorizedSizeGivesBeforeItIsDrawn) {
  for (const int cols : {3, 384, 801, 5000}) {
    for (const int labels : {2, 16, 256}) {
      const cv::Mat map(2, cols, CV_32SC1, cv::Scalar(1));
      EXPECT_EQ(colorizedSize(map.size(), labels), colorizeDisparity(map, labels).size())
          << cols << " columns, " << labels << " labels";
    }
  }
  EXPECT_GT(colorizedSize({5000, 2}, 16).height, colorizedSize({384, 2}, 16).height);
  EXPECT_THROW(colorizedSize({0, 2}, 16), std::invalid_argument);
  EXPECT_THROW(colorizedSize({4, 2}, 1), std::invalid_argument);
}

TEST(ColorizeDisparity, KeepsABarOnMapsNarrowerThanTheLabelCount) {
  // 4 columns for 64 labels: each column shows the label at its centre.
  const cv::Mat picture = colorizeDisparity(columnLabels(3, 4, 64), 64);
  ASSERT_EQ(picture.cols, 4);
  ASSERT_GT(picture.rows, 3);
  bool bar = false;
  for (int r = 3; r < picture.rows; ++r) {
    bar = bar || (picture.at<cv::Vec3b>(r, 0) == turbo(32) &&   // label 8: 8 x 255 / 63
                  picture.at<cv::Vec3b>(r, 3) == turbo(227));  // label 56
  }
  EXPECT_TRUE(bar);
}

TEST(ErrorPicture, ShowsGoodPixelsGreyBadOnesRedAndUnevaluatedOnesDimmed) {
  // Labels 4 at N = 16 (grey 64) against a truth of 4 (x16) except a bad
  // pixel, an unknown one and one outside the mask.
  const cv::Mat map(3, 4, CV_32SC1, cv::Scalar(4));
  cv::Mat truth(3, 4, CV_8UC1, cv::Scalar(64));
  truth.at<uint8_t>(1, 2) = 112;  // 7: off by 3
  truth.at<uint8_t>(2, 3) = 0;
  cv::Mat mask(3, 4, CV_8UC1, cv::Scalar(255));
  mask.at<uint8_t>(0, 1) = 0;
  const cv::Mat picture = errorPicture(map, 16, truth, 16, mask);
  ASSERT_EQ(picture.type(), CV_8UC3);
  ASSERT_EQ(picture.size(), map.size());
  const cv::Vec3b grey(64, 64, 64), red(0, 0, 255), dimmed(22, 22, 22);  // 64 x 0.35
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      const bool bad = r == 1 && c == 2, skipped = (r == 2 && c == 3) || (r == 0 && c == 1);
      EXPECT_EQ(picture.at<cv::Vec3b>(r, c), bad ? red : skipped ? dimmed : grey)
          << "(" << r << ", " << c << ")";
    }
  }
  // The grey is the depth image's: 4 grey levels per label at N = 64.
  EXPECT_EQ(errorPicture(map, 64, truth, 16).at<cv::Vec3b>(0, 0), cv::Vec3b(16, 16, 16));
}

TEST(Pictures, RefuseBadArguments) {
  const cv::Mat map(2, 2, CV_32SC1, cv::Scalar(1));
  const cv::Mat truth(2, 2, CV_8UC1, cv::Scalar(16));
  EXPECT_THROW(colorizeDisparity(map, 1), std::invalid_argument);
  EXPECT_THROW(colorizeDisparity(map, 257), std::invalid_argument);
  EXPECT_THROW(colorizeDisparity(cv::Mat(2, 2, CV_16UC1), 16), std::invalid_argument);
  EXPECT_THROW(colorizeDisparity(cv::Mat(), 16), std::invalid_argument);
  EXPECT_THROW(errorPicture(map, 16, cv::Mat(2, 3, CV_8UC1), 16), std::invalid_argument);
  EXPECT_THROW(errorPicture(map, 0, truth, 16), std::invalid_argument);
  EXPECT_THROW(errorPicture(map, 16, truth, -1), std::invalid_argument);
}

}  // namespace
}  // namespace kestrel
