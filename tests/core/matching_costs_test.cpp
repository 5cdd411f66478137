// The matching costs and border rules: AdCensus's terms, the caps, the
// reference volume against the definitions cell by cell, the border rules at
// the left edge, and the accelerated volume against the reference one bit for
// bit under every kernel policy and thread count.
#include "core/matching_costs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/census.h"
#include "core/cost_volume.h"
#include "core/intensity_cost.h"
#include "core/thread_team.h"
#include "tests/support/kernel_policies.h"
#include "tests/support/test_support.h"

namespace kestrel::detail {
namespace {

using test_support::randomImage;

const char* costName(MatchingCost cost) {
  switch (cost) {
    case MatchingCost::Lab: return "Lab";
    case MatchingCost::Intensity: return "Intensity";
    case MatchingCost::Census: return "Census";
    case MatchingCost::AdCensus: return "AdCensus";
    default: return "SolverDefault";
  }
}
const char* borderName(LeftBorder border) {
  return border == LeftBorder::Zero ? "Zero" : border == LeftBorder::Clamp ? "Clamp" : "Cap";
}

CostSettings settingsOf(MatchingCost cost, LeftBorder border, cv::Size window = {5, 5}) {
  CostSettings settings;
  settings.cost = cost;
  settings.border = border;
  settings.censusWindow = window;
  settings.colourLambda = 7.5;
  settings.censusLambda = 11.0;
  return settings;
}

// The cost of left pixel (r, c) and right pixel (r, m) as each definition
// reads, from the images as loaded.
class DefinitionCosts {
 public:
  DefinitionCosts(const cv::Mat& left, const cv::Mat& right, const CostSettings& settings)
      : left_(left), right_(right), settings_(settings),
        leftCensus_(censusTransform(left, settings.censusWindow)),
        rightCensus_(censusTransform(right, settings.censusWindow)) {
    leftLab_ = convertToLab(left);
    rightLab_ = convertToLab(right);
    smoothGaussian3x3(leftLab_);
    smoothGaussian3x3(rightLab_);
  }

  float operator()(int r, int c, int m) const {
    const int h = hammingDistance(leftCensus_(r, c, 0), rightCensus_(r, m, 0));
    switch (settings_.cost) {
      case MatchingCost::Lab:
        return truncatedCost(colourDistance(leftLab_, r, c, rightLab_, r, m));
      case MatchingCost::Intensity:
        return truncatedCost(intensityDistance(left_, r, c, right_, r, m));
      case MatchingCost::Census:
        return static_cast<float>(h);
      default: {
        const cv::Vec3b l = left_.at<cv::Vec3b>(r, c), q = right_.at<cv::Vec3b>(r, m);
        const double colour = (std::abs(l[0] - q[0]) + std::abs(l[1] - q[1]) +
                               std::abs(l[2] - q[2])) / 3.0;
        return static_cast<float>(1.0 - std::exp(-h / settings_.censusLambda)) +
               static_cast<float>(1.0 - std::exp(-colour / settings_.colourLambda));
      }
    }
  }

 private:
  cv::Mat left_, right_, leftLab_, rightLab_;
  CostSettings settings_;
  CensusImage leftCensus_, rightCensus_;
};

TEST(AdCensusTerms, MapEachWholeNumberThroughOneMinusExpOfMinusItOverLambda) {
  const CostSettings settings = settingsOf(MatchingCost::AdCensus, LeftBorder::Zero, {7, 9});
  const AdCensusTerms terms = adCensusTerms(settings);
  ASSERT_EQ(terms.census.size(), 63u);
  ASSERT_EQ(terms.colour.size(), 766u);
  EXPECT_EQ(terms.census[0], 0.0f);
  EXPECT_EQ(terms.colour[0], 0.0f);
  EXPECT_EQ(terms.census[11], static_cast<float>(1 - std::exp(-1.0))) << "H = lambda";
  for (std::size_t h = 1; h < terms.census.size(); ++h) {
    EXPECT_EQ(terms.census[h], static_cast<float>(1.0 - std::exp(-(h / 11.0)))) << h;
    EXPECT_LT(terms.census[h - 1], terms.census[h]) << h;
  }
  for (std::size_t s = 1; s < terms.colour.size(); ++s) {
    EXPECT_EQ(terms.colour[s], static_cast<float>(1.0 - std::exp(-(s / 3.0 / 7.5)))) << s;
    EXPECT_LE(terms.colour[s - 1], terms.colour[s]) << s;
    EXPECT_LE(terms.colour[s], 1.0f) << s;
  }
  // A small lambda saturates both terms at 1: the sum's range ends at 2.
  CostSettings steep = settings;
  steep.colourLambda = steep.censusLambda = 1e-3;
  const AdCensusTerms saturated = adCensusTerms(steep);
  EXPECT_EQ(saturated.census.back(), 1.0f);
  EXPECT_EQ(saturated.colour.back(), 1.0f);
  EXPECT_EQ(costCap(steep), 2.0f);
}

TEST(CostCap, IsTheLargestCostOfEachMatchingCost) {
  const float lab = 30.0f * 0.87f;
  EXPECT_EQ(costCap(settingsOf(MatchingCost::Lab, LeftBorder::Cap)), lab);
  EXPECT_EQ(costCap(settingsOf(MatchingCost::Intensity, LeftBorder::Cap)), lab);
  EXPECT_EQ(costCap(settingsOf(MatchingCost::Census, LeftBorder::Cap, {7, 9})), 62.0f);
  const CostSettings adCensus = settingsOf(MatchingCost::AdCensus, LeftBorder::Cap, {5, 5});
  const AdCensusTerms terms = adCensusTerms(adCensus);
  EXPECT_EQ(costCap(adCensus), terms.census[24] + terms.colour[765]);
  EXPECT_LT(costCap(adCensus), 2.0f);
}

TEST(CostSettings, ResolveTheSolversOwnCost) {
  Options options;
  EXPECT_EQ(costSettingsOf(options).cost, MatchingCost::Lab);
  options.solver = Solver::Canonical;
  EXPECT_EQ(costSettingsOf(options).cost, MatchingCost::Intensity);
  options.cost = MatchingCost::Census;
  options.border = LeftBorder::Cap;
  options.censusWindow = cv::Size(9, 7);
  const CostSettings settings = costSettingsOf(options);
  EXPECT_EQ(settings.cost, MatchingCost::Census);
  EXPECT_EQ(settings.border, LeftBorder::Cap);
  EXPECT_EQ(settings.censusWindow, cv::Size(9, 7));
}

// Every cost of the volume: the definition where the label has a match, the
// border rule's cost where it has none.
struct VolumeCase {
  MatchingCost cost;
  LeftBorder border;
  int labels;
  int rows, cols;
};

std::string nameOf(const VolumeCase& c) {
  return std::string(costName(c.cost)) + "_" + borderName(c.border) + "_N" +
         std::to_string(c.labels) + "_" + std::to_string(c.rows) + "x" + std::to_string(c.cols);
}
std::ostream& operator<<(std::ostream& os, const VolumeCase& c) { return os << nameOf(c); }
std::string volumeCaseName(const testing::TestParamInfo<VolumeCase>& info) {
  return nameOf(info.param);
}

class MatchingCostVolume : public testing::TestWithParam<VolumeCase> {
 protected:
  void SetUp() override {
    const VolumeCase& c = GetParam();
    left = randomImage(c.rows, c.cols, 100u + c.cols);
    right = randomImage(c.rows, c.cols, 200u + c.cols);
    // Blur some of the randomness away so that costs spread over the range.
    cv::blur(left, left, cv::Size(3, 3));
    settings = settingsOf(c.cost, c.border);
  }
  CostVolume volume(ThreadTeam* team) const {
    return computeMatchingCosts(convertForCost(left, right, settings), GetParam().labels,
                                settings, team);
  }
  cv::Mat left, right;
  CostSettings settings;
};

TEST_P(MatchingCostVolume, ReferencePathHoldsTheDefinitionAndTheBorderRule) {
  const VolumeCase& c = GetParam();
  const DefinitionCosts definition(left, right, settings);
  const float cap = costCap(settings);
  const CostVolume costs = volume(nullptr);
  ASSERT_EQ(costs.rows, c.rows);
  ASSERT_EQ(costs.cols, c.cols);
  ASSERT_EQ(costs.depth, c.labels);
  for (int r = 0; r < c.rows; ++r) {
    for (int col = 0; col < c.cols; ++col) {
      for (int d = 0; d < c.labels; ++d) {
        float expected;
        if (c.border == LeftBorder::Zero && col < c.labels - 1) {
          expected = 0.0f;
        } else if (col - d >= 0) {
          expected = definition(r, col, col - d);
        } else {
          expected = c.border == LeftBorder::Clamp ? definition(r, col, 0) : cap;
        }
        ASSERT_PRED_FORMAT2(test_support::sameBits, costs(r, col, d), expected)
            << "pixel " << r << "," << col << ", label " << d;
        ASSERT_GE(costs(r, col, d), 0.0f);
        ASSERT_LE(costs(r, col, d), cap);
      }
    }
  }
}

TEST_P(MatchingCostVolume, AcceleratedPathGivesTheReferenceBitsOnEveryPolicyAndThreadCount) {
  const CostVolume expected = volume(nullptr);
  forEachKernelPolicy([&](KernelPolicy policy) {
    for (const int threads : {1, 2, 3}) {
      ThreadTeam team(threads);
      test_support::expectSameField(volume(&team), expected,
                                    std::string(kernelPolicyName(policy)) + ", " +
                                        std::to_string(threads) + " threads");
    }
  });
}

// The costs of single pixels and labels, without a volume: every cell of
// the volume, bit for bit, whichever thread asks.
TEST_P(MatchingCostVolume, PixelCostsGiveEveryCellOfTheVolume) {
  const VolumeCase& c = GetParam();
  const CostVolume expected = volume(nullptr);
  ThreadTeam team(2);
  const PixelCosts costs(convertForCost(left, right, settings), c.labels, settings, team);
  EXPECT_EQ(costs.labels(), c.labels);
  CostVolume actual = createPixelArray<float>(c.rows, c.cols, c.labels);
  team.runRowBlocks(c.rows, 1, [&](int first, int last) {
    for (int r = first; r < last; ++r) {
      for (int col = 0; col < c.cols; ++col) {
        for (int d = 0; d < c.labels; ++d) actual(r, col, d) = costs(r, col, d);
      }
    }
  });
  test_support::expectSameField(actual, expected, "pixel costs");
}

// N = 16 and N = 37 (not a multiple of the vector width), on images wider
// than N and narrower than N (every column at the border).
INSTANTIATE_TEST_SUITE_P(
    SmallImages, MatchingCostVolume,
    testing::Values(VolumeCase{MatchingCost::Census, LeftBorder::Zero, 16, 5, 27},
                    VolumeCase{MatchingCost::Census, LeftBorder::Clamp, 16, 5, 27},
                    VolumeCase{MatchingCost::Census, LeftBorder::Cap, 37, 4, 45},
                    VolumeCase{MatchingCost::Census, LeftBorder::Clamp, 37, 3, 11},
                    VolumeCase{MatchingCost::AdCensus, LeftBorder::Zero, 37, 4, 45},
                    VolumeCase{MatchingCost::AdCensus, LeftBorder::Clamp, 16, 5, 27},
                    VolumeCase{MatchingCost::AdCensus, LeftBorder::Cap, 16, 5, 27},
                    VolumeCase{MatchingCost::AdCensus, LeftBorder::Cap, 37, 3, 11},
                    VolumeCase{MatchingCost::Lab, LeftBorder::Zero, 16, 4, 21},
                    VolumeCase{MatchingCost::Lab, LeftBorder::Clamp, 37, 4, 45},
                    VolumeCase{MatchingCost::Lab, LeftBorder::Cap, 16, 4, 21},
                    VolumeCase{MatchingCost::Intensity, LeftBorder::Zero, 37, 4, 45},
                    VolumeCase{MatchingCost::Intensity, LeftBorder::Clamp, 16, 4, 21},
                    VolumeCase{MatchingCost::Intensity, LeftBorder::Cap, 37, 3, 11}),
    volumeCaseName);

// The system's own costs through the new path: the volumes of
// computeCostVolume (Lab) and computeIntensityCostVolume, bit for bit.
TEST(MatchingCostVolume, DefaultsGiveTheSystemsOwnVolumes) {
  const cv::Mat left = randomImage(6, 40, 1), right = randomImage(6, 40, 2);
  Options options;
  for (const Solver solver : {Solver::Hierarchical, Solver::Canonical}) {
    options.solver = solver;
    const CostSettings settings = costSettingsOf(options);
    CostVolume expected = computeIntensityCostVolume(left, right, kLabelCount);
    if (solver == Solver::Hierarchical) {
      cv::Mat leftLab = convertToLab(left), rightLab = convertToLab(right);
      smoothGaussian3x3(leftLab);
      smoothGaussian3x3(rightLab);
      expected = computeCostVolume(leftLab, rightLab, kLabelCount);
    }
    ThreadTeam team(2);
    for (ThreadTeam* path : {static_cast<ThreadTeam*>(nullptr), &team}) {
      test_support::expectSameField(
          computeMatchingCosts(convertForCost(left, right, settings), kLabelCount, settings, path),
          expected, costName(settings.cost));
    }
  }
}

// At the left edge: labels with a match keep their cost under Clamp and Cap
// (the same as in a column far from the edge, for a pair repeated along the
// row), labels without one cost label c's (Clamp) or the cap (Cap), and Zero
// clears the first N - 1 columns.
TEST(LeftBorder, KeepsMatchedLabelsAndGivesTheOthersTheFirstColumnsMatchOrTheCap) {
  // A row of period 4 in both images: the cost of (c, c - d) depends only on
  // c mod 4 and d, wherever the window lies inside the row.
  cv::Mat left(5, 40, CV_8UC3), right(5, 40, CV_8UC3);
  for (int c = 0; c < 40; ++c) {
    left.col(c).setTo(cv::Scalar(40 * (c % 4), 10, 0));
    right.col(c).setTo(cv::Scalar(30 * ((c + 1) % 4), 10, 20));
  }
  constexpr int kLabels = 12;
  for (const MatchingCost cost : {MatchingCost::Census, MatchingCost::AdCensus}) {
    SCOPED_TRACE(costName(cost));
    ThreadTeam team(2);
    const auto volumeOf = [&](LeftBorder border) {
      const CostSettings settings = settingsOf(cost, border, {3, 3});
      return computeMatchingCosts(convertForCost(left, right, settings), kLabels, settings, &team);
    };
    const CostVolume zero = volumeOf(LeftBorder::Zero), clamp = volumeOf(LeftBorder::Clamp),
                     capped = volumeOf(LeftBorder::Cap);
    const float cap = costCap(settingsOf(cost, LeftBorder::Cap, {3, 3}));
    for (int c = 2; c < kLabels - 1; ++c) {  // windows clear of the left edge
      for (int d = 0; d < kLabels; ++d) {
        EXPECT_EQ(zero(2, c, d), 0.0f);
        if (d <= c - 2) {
          const float far = zero(2, c + 16, d);  // the same pair 16 columns on
          EXPECT_EQ(clamp(2, c, d), far) << c << "," << d;
          EXPECT_EQ(capped(2, c, d), far) << c << "," << d;
        } else if (d > c) {
          EXPECT_EQ(clamp(2, c, d), clamp(2, c, c)) << c << "," << d;
          EXPECT_EQ(capped(2, c, d), cap) << c << "," << d;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::detail
