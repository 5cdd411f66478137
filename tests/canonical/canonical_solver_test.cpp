#include "canonical/canonical_solver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "core/intensity_cost.h"
#include "tests/support/recording_observer.h"
#include "tests/support/test_support.h"

namespace kestrel::detail {
namespace {

using test_support::randomImage;

struct SolverRun {
  cv::Mat depth;
  Result result;
  std::vector<std::string> events;
};

SolverRun solve(const cv::Mat& left, const cv::Mat& right, bool referencePath, int threads = 2) {
  kestrel::test_support::RecordingObserver observer;
  Options options;
  options.solver = kestrel::Solver::Canonical;
  options.referencePath = referencePath;
  options.threads = threads;
  Result result = kestrel::solve(left, right, options, &observer);
  return {result.depth, result, observer.events};
}

// The energies of a run: the initial one, one per iteration, the final one.
std::vector<std::string> energyLines(const std::vector<std::string>& events) {
  std::vector<std::string> energies;
  for (const std::string& event : events) {
    if (event.rfind("initial energy", 0) == 0 || event.rfind("energy", 0) == 0 ||
        event.rfind("finish", 0) == 0) {
      energies.push_back(event.substr(event.find(": ") + 2));
    }
  }
  return energies;
}

// Without interior pixels no message is written: every label is the cheapest
// data cost of its pixel (the lower label on ties) and the energy never moves.
TEST(CanonicalSolver, GivesTheCheapestLabelOfEveryPixelOnGridsTwoPixelsThinOrLess) {
  const cv::Size sizes[] = {{40, 2}, {30, 1}, {2, 40}, {1, 30}, {2, 2}};
  for (const cv::Size size : sizes) {
    const cv::Mat left = randomImage(size.height, size.width, 21);
    const cv::Mat right = randomImage(size.height, size.width, 22);
    const CostVolume costs = computeIntensityCostVolume(left, right, kLabelCount);
    for (const bool referencePath : {false, true}) {
      const SolverRun run = solve(left, right, referencePath);
      const std::string label = std::to_string(size.height) + " x " + std::to_string(size.width) +
                                (referencePath ? ", reference path" : ", accelerated path");
      ASSERT_EQ(run.depth.size(), size) << label;
      for (int r = 0; r < costs.rows; ++r) {
        for (int c = 0; c < costs.cols; ++c) {
          const float* cost = costs.at(r, c);
          int cheapest = 0;
          for (int k = 1; k < kLabelCount; ++k) {
            if (cost[k] < cost[cheapest]) cheapest = k;
          }
          ASSERT_EQ(run.depth.at<uint8_t>(r, c), 16 * cheapest)
              << label << ", pixel " << r << "," << c;
        }
      }
      const std::vector<std::string> energies = energyLines(run.events);
      ASSERT_EQ(energies.size(), 7u) << label;
      for (const std::string& energy : energies) EXPECT_EQ(energy, energies[0]) << label;
    }
  }
}

TEST(CanonicalSolver, GivesEnergyZeroAndABlackImageForAnImageFifteenColumnsWide) {
  const SolverRun run = solve(randomImage(6, 15, 31), randomImage(6, 15, 32), false);
  EXPECT_EQ(cv::countNonZero(run.depth), 0);
  const std::vector<std::string> energies = energyLines(run.events);
  ASSERT_EQ(energies.size(), 7u);
  for (const std::string& energy : energies) EXPECT_EQ(energy, "0");
}

// The initial energy, then per iteration its start, its three passes and its
// energy, then the finish with the energy of the last iteration; the trace
// holds the same energies.
TEST(CanonicalSolver, ReportsEachIterationWithItsThreePassesAndFinishes) {
  const SolverRun run = solve(randomImage(8, 22, 41), randomImage(8, 22, 42), false);
  const std::vector<std::string>& events = run.events;
  ASSERT_EQ(events.size(), 1u + 5u * 5u + 1u);
  EXPECT_EQ(events[0].rfind("initial energy 0: ", 0), 0u) << events[0];
  ASSERT_EQ(run.result.trace.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const std::size_t at = 1 + 5u * i;
    const std::string id = std::to_string(i);
    EXPECT_EQ(events[at], "iteration 0." + id);
    EXPECT_EQ(events[at + 1], "pass " + id + ".1");
    EXPECT_EQ(events[at + 2], "pass " + id + ".2");
    EXPECT_EQ(events[at + 3], "pass " + id + ".3");
    EXPECT_EQ(events[at + 4],
              "energy 0." + id + ": " + kestrel::test_support::exactText(run.result.trace[i].energy));
    EXPECT_EQ(run.result.trace[i].level, 0);
    EXPECT_EQ(run.result.trace[i].iteration, i);
  }
  EXPECT_EQ(events.back(), "finish: " + kestrel::test_support::exactText(run.result.energy));
  EXPECT_EQ(run.result.energy, run.result.trace.back().energy);
  EXPECT_NE(events[0].substr(events[0].find(": ")), events[5].substr(events[5].find(": ")))
      << "the first iteration changes the labelling";
}

// The reference kernels and the accelerated ones, through five full
// iterations on an image of odd size whose costs are all distinct, the
// accelerated ones on several thread counts.
TEST(CanonicalSolver, GivesTheSameEnergiesAndImageOnTheAcceleratedAndTheReferencePath) {
  const cv::Mat left = randomImage(7, 19, 51);
  const cv::Mat right = randomImage(7, 19, 52);
  const SolverRun reference = solve(left, right, true);
  for (const int threads : {1, 2, 3, 5}) {
    const SolverRun accelerated = solve(left, right, false, threads);
    EXPECT_EQ(accelerated.events, reference.events) << threads << " threads";
    EXPECT_EQ(cv::countNonZero(accelerated.depth != reference.depth), 0) << threads << " threads";
  }
}

// The same on other energies, with runCanonicalSolver called directly on
// resolved options (threads >= 1): label counts that are and are not a
// multiple of the vector width, truncations from 1 to N - 1, whole and
// fractional weights, on images wider than N - 1 columns (the leftmost N - 1
// columns cost 0 for every label), and on a crop of the Venus pair at its own
// label count, 32. The accelerated runs take the two-stage edge kernel (the
// process-wide counts of canonicalEdgeStats).
struct EnergyRun {
  std::string name;
  cv::Mat left, right;
  int labels;
  int truncation;
  double weight;
  MatchingCost cost = MatchingCost::SolverDefault;
  LeftBorder border = LeftBorder::Zero;
  bool edgeWeights = false;  // with the default threshold and factor
};

SolverRun solveDirectly(const EnergyRun& e, bool referencePath, int threads) {
  kestrel::test_support::RecordingObserver observer;
  Options options;
  options.solver = kestrel::Solver::Canonical;
  options.referencePath = referencePath;
  options.threads = threads;
  options.disparities = e.labels;
  options.truncation = e.truncation;
  options.smoothnessWeight = e.weight;
  options.cost = e.cost;
  options.border = e.border;
  options.edgeWeights = e.edgeWeights;
  Result result = runCanonicalSolver(e.left, e.right, options, observer);
  return {result.depth, result, observer.events};
}

TEST(CanonicalSolver, GivesTheSameResultOnBothPathsForAnyLabelCountTruncationAndWeight) {
  cv::Mat venusLeft, venusRight, tsukubaLeft, tsukubaRight;
  ASSERT_TRUE(kestrel::test_support::loadStereoPair("venus", venusLeft, venusRight));
  ASSERT_TRUE(kestrel::test_support::loadStereoPair("tsukuba", tsukubaLeft, tsukubaRight));
  const cv::Rect crop(150, 200, 40, 4);  // rows 200 .. 203, columns 150 .. 189
  const cv::Rect tsukubaCrop(140, 150, 30, 6);  // a lamp's edge among others
  const cv::Rect venusEdgeCrop(60, 180, 34, 4);
  const EnergyRun runs[] = {
      {"N = 2, T = 1, W = 0.1", randomImage(5, 9, 61), randomImage(5, 9, 62), 2, 1, 0.1},
      {"N = 5, T = 2, W = 1.7", randomImage(7, 19, 63), randomImage(7, 19, 64), 5, 2, 1.7},
      {"N = 13, T = 12, W = 2", randomImage(5, 22, 65), randomImage(5, 22, 66), 13, 12, 2.0},
      {"Venus crop, N = 32, T = 10, W = 2", venusLeft(crop).clone(), venusRight(crop).clone(), 32,
       10, 2.0},
      // The other matching costs and border rules, at the crop's left edge.
      {"Venus crop, N = 16, census, clamp", venusLeft(crop).clone(), venusRight(crop).clone(), 16,
       4, 4.0, MatchingCost::Census, LeftBorder::Clamp},
      {"N = 16, ad-census, cap", randomImage(5, 21, 67), randomImage(5, 21, 68), 16, 4, 0.25,
       MatchingCost::AdCensus, LeftBorder::Cap},
      {"Venus crop, N = 32, Lab, cap", venusLeft(crop).clone(), venusRight(crop).clone(), 32, 4,
       2.0, MatchingCost::Lab, LeftBorder::Cap},
      {"Venus crop, N = 32, ad-census, clamp", venusLeft(crop).clone(), venusRight(crop).clone(),
       32, 4, 0.125, MatchingCost::AdCensus, LeftBorder::Clamp},
      {"Tsukuba crop, N = 16, T = 10, W = 1, edge weights", tsukubaLeft(tsukubaCrop).clone(),
       tsukubaRight(tsukubaCrop).clone(), 16, 10, 1.0, MatchingCost::SolverDefault,
       LeftBorder::Zero, true},
      {"Venus crop, N = 32, T = 4, W = 2, edge weights", venusLeft(venusEdgeCrop).clone(),
       venusRight(venusEdgeCrop).clone(), 32, 4, 2.0, MatchingCost::SolverDefault,
       LeftBorder::Zero, true},
  };
  for (const EnergyRun& e : runs) {
    const SolverRun reference = solveDirectly(e, true, 1);
    ASSERT_EQ(reference.result.disparity.size(), e.left.size()) << e.name;
    double largest;
    cv::minMaxLoc(reference.result.disparity, nullptr, &largest);
    EXPECT_GT(largest, 0) << e.name << ": the costs choose labels above 0";
    EXPECT_LT(largest, e.labels) << e.name;
    for (const int threads : {1, 2, 3}) {
      const CanonicalEdgeStats before = canonicalEdgeStats();
      const SolverRun accelerated = solveDirectly(e, false, threads);
      const CanonicalEdgeStats after = canonicalEdgeStats();
      const std::string label = e.name + ", " + std::to_string(threads) + " threads";
      const uint64_t messages = after.acceleratedMessages - before.acceleratedMessages;
      const uint64_t fallbacks = after.referenceFallbacks - before.referenceFallbacks;
      EXPECT_LT(fallbacks, messages) << label << ": the two-stage edge kernel ran";
      EXPECT_EQ(accelerated.events, reference.events) << label;
      EXPECT_EQ(cv::countNonZero(accelerated.result.disparity != reference.result.disparity), 0)
          << label;
      EXPECT_EQ(cv::countNonZero(accelerated.depth != reference.depth), 0) << label;
    }
  }
}

}  // namespace
}  // namespace kestrel::detail
