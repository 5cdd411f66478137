// The left-right check and the sub-pixel step through kestrel::solve: on a
// generated pair with a known occlusion, against the check and the fill
// written out from their definitions over the two views solved apart, and
// the accelerated path against the reference path on crops of real pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <kestrel/stereo.h>
#include <opencv2/core.hpp>

#include "tests/support/recording_observer.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

using test_support::operator<<;

// --- A scene with a known occlusion -------------------------------------
//
// Random texture; a background at disparity 2 and, in rows 8 to 15, a
// square at disparity 6 (left columns 16 to 25, right columns 10 to 19).
// The right camera cannot see left columns 12 to 15 of those rows: the
// background there lies behind the square. Left columns 0 and 1 match
// beyond the right image.
constexpr int kRows = 24, kCols = 40, kLabels = 8;
constexpr int kBackground = 2;

struct ScenePair {
  cv::Mat left, right;
};

ScenePair occlusionScene() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> grey(0, 255);
  const auto texture = [&](int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC3);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        for (int k = 0; k < 3; ++k) image.at<cv::Vec3b>(r, c)[k] = static_cast<uint8_t>(grey(random));
    return image;
  };
  const cv::Mat background = texture(kRows, kCols + kBackground);
  const cv::Mat square = texture(8, 10);
  ScenePair pair{background.colRange(0, kCols).clone(),
                 background.colRange(kBackground, kCols + kBackground).clone()};
  square.copyTo(pair.left(cv::Rect(16, 8, 10, 8)));
  square.copyTo(pair.right(cv::Rect(10, 8, 10, 8)));
  return pair;
}

bool inBand(int r, int c) { return r >= 8 && r <= 15 && c >= 12 && c <= 15; }

Options sceneOptions(Solver solver, Occlusions occlusions) {
  Options options;
  options.solver = solver;
  options.disparities = kLabels;
  options.truncation = 4;
  options.occlusions = occlusions;
  options.referencePath = true;
  return options;
}

TEST(Occlusions, MarkTheBandTheSquareHidesAndFillItFromTheBackground) {
  const ScenePair scene = occlusionScene();
  const Result marked =
      solve(scene.left, scene.right, sceneOptions(Solver::Canonical, Occlusions::Mark));
  const Result filled =
      solve(scene.left, scene.right, sceneOptions(Solver::Canonical, Occlusions::Fill));
  ASSERT_EQ(marked.subpixel.type(), CV_32FC1);
  int markedInBand = 0;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const bool nan = std::isnan(marked.subpixel.at<float>(r, c));
      SCOPED_TRACE("(" + std::to_string(r) + ", " + std::to_string(c) + ")");
      if (inBand(r, c)) {
        markedInBand += nan;
        // Filled from the background beside it, not from the square.
        if (nan) {
          EXPECT_LE(filled.subpixel.at<float>(r, c), kBackground + 1);
        }
      } else if (c < kBackground) {
        EXPECT_TRUE(nan) << "its match lies beyond the right image";
      } else {
        EXPECT_FALSE(nan);
      }
      EXPECT_FALSE(std::isnan(filled.subpixel.at<float>(r, c)));
      // The depth image shows the checked labels, 0 where none.
      EXPECT_EQ(marked.depth.at<uint8_t>(r, c),
                nan ? 0 : 32 * static_cast<int>(marked.subpixel.at<float>(r, c)));
    }
  }
  EXPECT_GE(markedInBand, 28) << "of the band's 32 pixels";
  // The check leaves the left view's labelling and its energy alone.
  const Result plain =
      solve(scene.left, scene.right, sceneOptions(Solver::Canonical, Occlusions::Off));
  EXPECT_EQ(cv::norm(marked.disparity, plain.disparity, cv::NORM_INF), 0.0);
  EXPECT_EQ(marked.energy, plain.energy);
  EXPECT_TRUE(plain.subpixel.empty());
}

// --- The check and the fill from their definitions ----------------------

cv::Mat mirrored(const cv::Mat& image) {
  cv::Mat flipped;
  cv::flip(image, flipped, 1);
  return flipped;
}

// The map the check gives, written out from its definition: the right
// view solved on the swapped, mirrored pair; left pixel (r, c) with label d
// kept when 0 <= c - d and the right view's label at c - d is within 1 of
// d; a marked pixel NaN (Mark) or the smaller of the values of the nearest
// kept pixels left and right on its row (Fill), the left one when equal.
cv::Mat checkedByDefinition(const cv::Mat& left, const cv::Mat& right, Options options) {
  const Occlusions mode = options.occlusions;
  options.occlusions = Occlusions::Off;
  const Result leftView = solve(left, right, options);
  options.subpixel = false;
  const cv::Mat rightLabels = mirrored(solve(mirrored(right), mirrored(left), options).disparity);
  cv::Mat values = leftView.subpixel;
  if (values.empty()) leftView.disparity.convertTo(values, CV_32F);
  cv::Mat checked = values.clone();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int r = 0; r < left.rows; ++r) {
    std::vector<bool> kept(static_cast<std::size_t>(left.cols));
    for (int c = 0; c < left.cols; ++c) {
      const int d = leftView.disparity.at<int32_t>(r, c);
      kept[c] = c - d >= 0 && std::abs(d - rightLabels.at<int32_t>(r, c - d)) <= 1;
    }
    for (int c = 0; c < left.cols; ++c) {
      if (kept[c]) continue;
      int before = c - 1, after = c + 1;
      while (before >= 0 && !kept[before]) --before;
      while (after < left.cols && !kept[after]) ++after;
      float value = nan;
      if (mode == Occlusions::Fill) {
        const bool hasBefore = before >= 0, hasAfter = after < left.cols;
        if (hasBefore && hasAfter) {
          const float a = values.at<float>(r, before), b = values.at<float>(r, after);
          value = a <= b ? a : b;
        } else if (hasBefore) {
          value = values.at<float>(r, before);
        } else if (hasAfter) {
          value = values.at<float>(r, after);
        }
      }
      checked.at<float>(r, c) = value;
    }
  }
  return checked;
}

// Equal to the last bit, NaN where NaN.
::testing::AssertionResult sameBits(const cv::Mat& a, const cv::Mat& b) {
  if (a.type() != b.type() || a.size() != b.size()) {
    return ::testing::AssertionFailure() << "type or size differ";
  }
  for (int r = 0; r < a.rows; ++r) {
    if (std::memcmp(a.ptr(r), b.ptr(r), a.cols * a.elemSize()) != 0) {
      return ::testing::AssertionFailure() << "row " << r << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

struct DefinitionCase {
  const char* name;
  Solver solver;
  Occlusions occlusions;
  bool subpixel;
};

class CheckDefinition : public ::testing::TestWithParam<DefinitionCase> {};

TEST_P(CheckDefinition, GivesTheMapOfTheTwoViewsSolvedApart) {
  const DefinitionCase& c = GetParam();
  const ScenePair scene = occlusionScene();
  Options options = sceneOptions(c.solver, c.occlusions);
  options.subpixel = c.subpixel;
  // The accelerated path, quicker, gives the reference bits (below).
  options.referencePath = false;
  options.threads = 1;
  const Result result = solve(scene.left, scene.right, options);
  EXPECT_TRUE(sameBits(result.subpixel, checkedByDefinition(scene.left, scene.right, options)));
}

INSTANTIATE_TEST_SUITE_P(
    Scene, CheckDefinition,
    ::testing::Values(DefinitionCase{"HierarchicalMark", Solver::Hierarchical, Occlusions::Mark, false},
                      DefinitionCase{"HierarchicalFillSubpixel", Solver::Hierarchical,
                                     Occlusions::Fill, true},
                      DefinitionCase{"CanonicalMarkSubpixel", Solver::Canonical, Occlusions::Mark,
                                     true},
                      DefinitionCase{"CanonicalFill", Solver::Canonical, Occlusions::Fill, false}),
    [](const ::testing::TestParamInfo<DefinitionCase>& info) {
      return std::string(info.param.name);
    });

// --- The accelerated path against the reference path ---------------------

struct PathCase {
  const char* name;
  Solver solver;
  const char* pair;
  int labels;
  cv::Rect crop;
  Occlusions occlusions;
  bool subpixel;
};

class BothViewsPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(BothViewsPaths, GiveTheReferenceResultOnEveryThreadCount) {
  const PathCase& c = GetParam();
  cv::Mat fullLeft, fullRight;
  ASSERT_TRUE(test_support::loadStereoPair(c.pair, fullLeft, fullRight));
  const cv::Mat left = fullLeft(c.crop).clone(), right = fullRight(c.crop).clone();
  Options options;
  applyPreset(Preset::Real, options);
  options.solver = c.solver;
  options.disparities = c.labels;
  options.occlusions = c.occlusions;
  options.subpixel = c.subpixel;
  options.referencePath = true;
  test_support::RecordingObserver expectedEvents;
  const Result expected = solve(left, right, options, &expectedEvents);
  ASSERT_FALSE(expected.subpixel.empty());
  options.referencePath = false;
  for (const int threads : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    options.threads = threads;
    test_support::RecordingObserver events;
    const Result actual = solve(left, right, options, &events);
    EXPECT_EQ(events.events, expectedEvents.events);
    EXPECT_TRUE(sameBits(actual.subpixel, expected.subpixel));
    EXPECT_TRUE(sameBits(actual.depth, expected.depth));
    EXPECT_TRUE(sameBits(actual.disparity, expected.disparity));
    EXPECT_EQ(actual.energy, expected.energy);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Crops, BothViewsPaths,
    ::testing::Values(
        PathCase{"HierarchicalTsukubaN16Fill", Solver::Hierarchical, "tsukuba", 16,
                 cv::Rect(0, 100, 60, 40), Occlusions::Fill, true},
        PathCase{"HierarchicalTeddyN64Mark", Solver::Hierarchical, "teddy", 64,
                 cv::Rect(0, 120, 80, 20), Occlusions::Mark, true},
        PathCase{"HierarchicalVenusN32SubpixelOnly", Solver::Hierarchical, "venus", 32,
                 cv::Rect(150, 60, 61, 27), Occlusions::Off, true},
        // The canonical reference path is slow: small crops.
        PathCase{"CanonicalTsukubaN16Fill", Solver::Canonical, "tsukuba", 16,
                 cv::Rect(0, 200, 28, 12), Occlusions::Fill, true},
        PathCase{"CanonicalVenusN12Mark", Solver::Canonical, "venus", 12, cv::Rect(0, 60, 36, 16),
                 Occlusions::Mark, false}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// The left view's events reach the observer as without the check, and
// onFinish once, with the result returned.
TEST(Occlusions, ReportTheLeftViewsProgressAndFinishOnce) {
  const ScenePair scene = occlusionScene();
  Options options = sceneOptions(Solver::Hierarchical, Occlusions::Off);
  options.referencePath = false;
  options.threads = 2;
  test_support::RecordingObserver plain;
  solve(scene.left, scene.right, options, &plain);
  options.occlusions = Occlusions::Fill;
  test_support::RecordingObserver checked;
  solve(scene.left, scene.right, options, &checked);
  EXPECT_EQ(checked.events, plain.events);
}

// A failing observer ends both views: the failure reaches the caller.
TEST(Occlusions, AnObserverThatThrowsEndsTheRun) {
  struct Throwing : Observer {
    void onIterationEnd(const IterationRecord&) override { throw std::runtime_error("stop"); }
  } throwing;
  const ScenePair scene = occlusionScene();
  Options options = sceneOptions(Solver::Hierarchical, Occlusions::Mark);
  options.referencePath = false;
  for (const int threads : {1, 2}) {
    options.threads = threads;
    EXPECT_THROW(solve(scene.left, scene.right, options, &throwing), std::runtime_error);
  }
}

}  // namespace
}  // namespace kestrel
