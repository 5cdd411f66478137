// The left-right check and the fill, on labellings built by hand: a scene of
// a background at disparity 2 and a square in front of it at disparity 6,
// whose left side hides four columns of the background from the right
// camera; and rows that show each rule of the check and the fill.
#include "core/occlusions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kestrel::detail {
namespace {

// The true labellings of the scene: rows 2 to 5 hold the square, left
// columns 8 to 13 (right columns 2 to 7); the background elsewhere. The
// left view sees background in columns 4 to 7 of those rows that the right
// camera sees as the square's.
constexpr int kRows = 8, kCols = 20;
constexpr int kBackground = 2, kSquare = 6;
bool inSquareRows(int r) { return r >= 2 && r <= 5; }

cv::Mat sceneLeftLabels() {
  cv::Mat labels(kRows, kCols, CV_32SC1, cv::Scalar(kBackground));
  for (int r = 2; r <= 5; ++r) labels.row(r).colRange(8, 14).setTo(kSquare);
  return labels;
}
cv::Mat sceneRightLabels() {
  cv::Mat labels(kRows, kCols, CV_32SC1, cv::Scalar(kBackground));
  for (int r = 2; r <= 5; ++r) labels.row(r).colRange(2, 8).setTo(kSquare);
  return labels;
}

cv::Mat asFloat(const cv::Mat& labels) {
  cv::Mat map;
  labels.convertTo(map, CV_32F);
  return map;
}

TEST(LeftRightConsistency, MarksTheOccludedBandAndTheColumnsWithoutAMatch) {
  const cv::Mat consistent = leftRightConsistency(sceneLeftLabels(), sceneRightLabels());
  ASSERT_EQ(consistent.type(), CV_8UC1);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      // Columns 0 and 1 match beyond the right image's left edge; columns 4
      // to 7 of the square's rows see background the square hides.
      const bool marked = c < kBackground || (inSquareRows(r) && c >= 4 && c <= 7);
      EXPECT_EQ(consistent.at<uint8_t>(r, c), marked ? 0 : 1) << "(" << r << ", " << c << ")";
    }
  }
}

TEST(LeftRightConsistency, ToleratesADifferenceOfOneAndNoMore) {
  // Left labels 3 everywhere; the right view's label at the match c - 3.
  const cv::Mat left(1, 8, CV_32SC1, cv::Scalar(3));
  const cv::Mat right = (cv::Mat_<int32_t>(1, 8) << 3, 2, 4, 1, 5, 3, 3, 3);
  const cv::Mat consistent = leftRightConsistency(left, right);
  // c = 0..2 match outside; c = 3..7 read right 3, 2, 4, 1, 5.
  const std::vector<uint8_t> expected = {0, 0, 0, 1, 1, 1, 0, 0};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(consistent.at<uint8_t>(0, c), expected[c]) << c;
}

TEST(CheckOcclusions, MarkLeavesNoDisparityWhereMarked) {
  const cv::Mat left = sceneLeftLabels();
  const cv::Mat consistent = leftRightConsistency(left, sceneRightLabels());
  const CheckedDisparities checked =
      checkOcclusions(Occlusions::Mark, asFloat(left), left, consistent);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      if (consistent.at<uint8_t>(r, c) != 0) {
        EXPECT_EQ(checked.map.at<float>(r, c), left.at<int32_t>(r, c));
        EXPECT_EQ(checked.labels.at<int32_t>(r, c), left.at<int32_t>(r, c));
      } else {
        EXPECT_TRUE(std::isnan(checked.map.at<float>(r, c))) << "(" << r << ", " << c << ")";
        EXPECT_EQ(checked.labels.at<int32_t>(r, c), -1);
      }
    }
  }
}

TEST(CheckOcclusions, FillGivesTheOccludedBandTheBackgroundBehindIt) {
  // The left view labelled the hidden band wrongly (the square's 6, as a
  // solver's smoothness would): the check marks it anyway, and the fill
  // takes the background from its left (2) rather than the square (6).
  cv::Mat left = sceneLeftLabels();
  for (int r = 2; r <= 5; ++r) left.row(r).colRange(4, 8).setTo(kSquare);
  const cv::Mat consistent = leftRightConsistency(left, sceneRightLabels());
  const CheckedDisparities checked =
      checkOcclusions(Occlusions::Fill, asFloat(left), left, consistent);
  const cv::Mat truth = sceneLeftLabels();
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      EXPECT_EQ(checked.labels.at<int32_t>(r, c), truth.at<int32_t>(r, c))
          << "(" << r << ", " << c << ")";
      EXPECT_EQ(checked.map.at<float>(r, c), truth.at<int32_t>(r, c));
    }
  }
}

struct FillRow {
  const char* name;
  std::vector<float> map;        // the left view's values
  std::vector<uint8_t> consistent;
  std::vector<float> expected;   // NaN: no disparity
  std::vector<int> labels;       // the labels expected (-1: none)
};

const float kNone = NAN;

class FillRowTest : public ::testing::TestWithParam<FillRow> {};

TEST_P(FillRowTest, TakesTheSmallerNearestConsistentValue) {
  const FillRow& row = GetParam();
  const int cols = static_cast<int>(row.map.size());
  cv::Mat map(1, cols, CV_32FC1), labels(1, cols, CV_32SC1), consistent(1, cols, CV_8UC1);
  for (int c = 0; c < cols; ++c) {
    map.at<float>(0, c) = row.map[c];
    labels.at<int32_t>(0, c) = 100 + c;  // names the column a value came from
    consistent.at<uint8_t>(0, c) = row.consistent[c];
  }
  const CheckedDisparities checked = checkOcclusions(Occlusions::Fill, map, labels, consistent);
  for (int c = 0; c < cols; ++c) {
    if (std::isnan(row.expected[c])) {
      EXPECT_TRUE(std::isnan(checked.map.at<float>(0, c))) << c;
    } else {
      EXPECT_EQ(checked.map.at<float>(0, c), row.expected[c]) << c;
    }
    EXPECT_EQ(checked.labels.at<int32_t>(0, c), row.labels[c]) << c;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FillRowTest,
    ::testing::Values(
        // Sub-pixel values compare as they are: 3.25 < 3.5, from the left.
        FillRow{"SmallerFromTheLeft", {3.25f, 9, 9, 3.5f}, {1, 0, 0, 1},
                {3.25f, 3.25f, 3.25f, 3.5f}, {100, 100, 100, 103}},
        FillRow{"SmallerFromTheRight", {7, 9, 2.5f}, {1, 0, 1}, {7, 2.5f, 2.5f},
                {100, 102, 102}},
        FillRow{"EqualTakesTheLeft", {4, 0, 4}, {1, 0, 1}, {4, 4, 4}, {100, 100, 102}},
        FillRow{"OnlyTheRightAtTheStart", {0, 0, 5, 1}, {0, 0, 1, 1}, {5, 5, 5, 1},
                {102, 102, 102, 103}},
        FillRow{"OnlyTheLeftAtTheEnd", {6, 1, 1}, {1, 0, 0}, {6, 6, 6}, {100, 100, 100}},
        FillRow{"NoneOnTheRow", {1, 2}, {0, 0}, {kNone, kNone}, {-1, -1}},
        // Values come from consistent pixels only, never from filled ones.
        FillRow{"NearestConsistentNotNearestFilled", {8, 0, 0, 0, 9}, {1, 0, 0, 0, 1},
                {8, 8, 8, 8, 9}, {100, 100, 100, 100, 104}}),
    [](const ::testing::TestParamInfo<FillRow>& info) { return std::string(info.param.name); });

TEST(CheckOcclusions, OffChangesNothing) {
  const cv::Mat left = sceneLeftLabels();
  const cv::Mat consistent = leftRightConsistency(left, sceneRightLabels());
  const CheckedDisparities checked =
      checkOcclusions(Occlusions::Off, asFloat(left), left, consistent);
  EXPECT_EQ(cv::norm(checked.labels, left, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(checked.map, asFloat(left), cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace kestrel::detail
