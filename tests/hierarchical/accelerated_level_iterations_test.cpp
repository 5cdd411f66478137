// The accelerated level loop and solver against the reference ones: every
// message field after a level, every console line but the durations, and
// the depth image must be identical to the last bit, for several label
// counts N, truncations T and weights W, under every kernel policy.
#include "hierarchical/accelerated_level_iterations.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/edge_smoothness.h"
#include "core/label_lists.h"
#include "core/smoothness.h"
#include "core/thread_team.h"
#include "hierarchical/accelerated_message_kernels.h"
#include "hierarchical/candidates.h"
#include "hierarchical/compact_fields.h"
#include "hierarchical/hierarchical_solver.h"
#include "hierarchical/level_iterations.h"
#include "tests/support/kernel_policies.h"
#include "tests/support/recording_observer.h"
#include "tests/support/test_support.h"
#include "tests/support/system_energy.h"

namespace kestrel::detail {
namespace {

using test_support::copyOf;
using test_support::expectSameFields;
using test_support::Level;
using test_support::randomLevel;

// The progress events of one level run, durations left out.
template <class Run>
std::vector<std::string> levelEvents(const Run& run) {
  kestrel::test_support::RecordingObserver observer;
  std::vector<IterationRecord> trace;
  run(LevelProgress{observer, 2, trace});
  return observer.events;
}

// A random level of N labels with minCandidates to maxCandidates (-1: N)
// candidates per pixel, and the smoothness term of T and W; with edge
// weights, every edge on one of the tables W and W x 0.4 at random.
struct LevelCase {
  int rows, cols, minCandidates;
  int labels = 16, truncation = 10;
  float weight = 1.0f;
  int maxCandidates = -1;
  bool edgeWeights = false;
};

class AcceleratedLevelTest : public testing::TestWithParam<LevelCase> {};

TEST_P(AcceleratedLevelTest, GivesTheReferenceFieldsAndConsoleLines) {
  const LevelCase c = GetParam();
  SmoothnessTables tables = {SmoothnessTable(c.labels, c.truncation, c.weight)};
  EdgeTableField edgeTables = createPixelArray<uint8_t>(c.rows, c.cols, 2);
  if (c.edgeWeights) {
    tables.emplace_back(c.labels, c.truncation, static_cast<float>(0.4 * c.weight));
    std::mt19937 rng(5u * c.rows + c.cols);
    for (uint8_t& table : edgeTables.data) table = static_cast<uint8_t>(rng() % 2);
  }
  const EdgeSmoothness smoothness(tables, edgeTables);
  const unsigned seed = 17u * c.rows + c.cols + 1000u * c.labels;
  Level reference =
      randomLevel(c.rows, c.cols, seed, c.minCandidates, c.labels, c.maxCandidates);
  const Level initial = copyOf(reference);
  const std::vector<std::string> expected = levelEvents([&](const LevelProgress& progress) {
    runLevelIterations(reference.mask, reference.costs, reference.nodes, reference.edges,
                       smoothness, progress);
  });
  forEachKernelPolicy([&](KernelPolicy policy) {
    SCOPED_TRACE(kernelPolicyName(policy));
    Level accelerated = copyOf(initial);
    // The accelerated loop works on compact costs and fields; written back,
    // they must give the reference fields entry for entry.
    const LabelListField lists(accelerated.mask);
    const CostVolume costs = compactPixelValues(accelerated.costs, lists);
    NodeMessageFields nodes = compactNodeMessageFields(accelerated.nodes, lists);
    EdgeMessageFields edges = compactEdgeMessageFields(accelerated.edges, accelerated.mask);
    ThreadTeam team(2);
    const std::vector<std::string> actual = levelEvents([&](const LevelProgress& progress) {
      runAcceleratedLevelIterations(lists, costs, nodes, edges, smoothness, team, progress);
    });
    expandNodeMessageFields(nodes, lists, accelerated.nodes);
    expandEdgeMessageFields(edges, accelerated.mask, accelerated.edges);
    EXPECT_EQ(actual, expected);
    expectSameFields(accelerated, reference);
  });
}

INSTANTIATE_TEST_SUITE_P(
    RandomLevels, AcceleratedLevelTest,
    testing::Values(LevelCase{1, 1, 4}, LevelCase{1, 9, 4}, LevelCase{9, 2, 4},
                    LevelCase{3, 3, 4}, LevelCase{4, 4, 1}, LevelCase{7, 5, 4},
                    LevelCase{12, 17, 4}, LevelCase{19, 11, 1}, LevelCase{21, 16, 12},
                    // Other label counts, truncations (1 and N - 1 among them) and
                    // weights (1.7 is not a power of two).
                    LevelCase{9, 11, 1, 2, 1, 1.0f}, LevelCase{10, 9, 1, 5, 4, 1.7f},
                    LevelCase{8, 12, 2, 24, 10, 2.0f}, LevelCase{9, 8, 1, 37, 1, 1.7f},
                    LevelCase{7, 9, 4, 37, 36, 0.3f}, LevelCase{6, 8, 1, 64, 63, 1.7f, 40},
                    LevelCase{5, 7, 30, 64, 20, 4.0f}, LevelCase{5, 6, 1, 256, 10, 1.7f, 48},
                    LevelCase{4, 5, 60, 256, 255, 1.0f, 90},
                    // Edge weights.
                    LevelCase{12, 17, 4, 16, 10, 1.0f, -1, true},
                    LevelCase{19, 11, 1, 16, 10, 2.0f, -1, true},
                    LevelCase{9, 8, 1, 37, 12, 1.7f, -1, true},
                    LevelCase{6, 8, 1, 64, 20, 1.0f, 40, true}),
    [](const testing::TestParamInfo<LevelCase>& info) {
      const LevelCase& c = info.param;
      return std::to_string(c.rows) + "x" + std::to_string(c.cols) + "From" +
             std::to_string(c.minCandidates) + "Labels" + "_N" + std::to_string(c.labels) +
             "_T" + std::to_string(c.truncation) + "_W" +
             std::to_string(static_cast<int>(10 * c.weight)) +
             (c.edgeWeights ? "_EdgeWeights" : "");
    });

// The node pass with its rows interleaved over several threads against the
// same pass in plain raster order on one thread, several passes in a row (so
// later passes start from messages the threads wrote).
struct NodePassCase {
  int rows, cols, threads;
};

class AcceleratedNodePassTest : public testing::TestWithParam<NodePassCase> {};

TEST_P(AcceleratedNodePassTest, GivesTheRasterOrderFields) {
  const NodePassCase c = GetParam();
  const Level level = randomLevel(c.rows, c.cols, 31u * c.rows + c.cols, 1);
  const LabelListField lists(level.mask);
  const CostVolume costs = compactPixelValues(level.costs, lists);
  EdgeMessageFields edges = compactEdgeMessageFields(level.edges, level.mask);
  NodeMessageFields raster = compactNodeMessageFields(level.nodes, lists);
  NodeMessageFields interleaved = compactNodeMessageFields(level.nodes, lists);
  ThreadTeam oneThread(1), team(c.threads);
  for (int pass = 0; pass < 3; ++pass) {
    runAcceleratedNodePass(lists, costs, raster, edges, defaultSmoothness(), oneThread);
    runAcceleratedNodePass(lists, costs, interleaved, edges, defaultSmoothness(), team);
    expectSameFields(interleaved, edges, raster, edges);
  }
}

INSTANTIATE_TEST_SUITE_P(
    RandomLevels, AcceleratedNodePassTest,
    testing::Values(NodePassCase{1, 1, 2}, NodePassCase{3, 3, 2}, NodePassCase{3, 23, 2},
                    NodePassCase{23, 3, 2}, NodePassCase{4, 4, 2}, NodePassCase{5, 8, 3},
                    NodePassCase{29, 17, 2}, NodePassCase{40, 64, 2}, NodePassCase{37, 41, 3}),
    [](const testing::TestParamInfo<NodePassCase>& info) {
      return std::to_string(info.param.rows) + "x" + std::to_string(info.param.cols) + "On" +
             std::to_string(info.param.threads) + "Threads";
    });

// Whole solver runs on crops of the Tsukuba pair: real costs, real candidate
// sets and five levels.
struct CropCase {
  int top, left, rows, cols;
};

class AcceleratedSolverCropTest : public testing::TestWithParam<CropCase> {};

TEST_P(AcceleratedSolverCropTest, GivesTheReferenceEventsAndLabellingOnEveryThreadCount) {
  cv::Mat fullLeft, fullRight;
  ASSERT_TRUE(test_support::loadStereoPair("tsukuba", fullLeft, fullRight));
  const CropCase c = GetParam();
  const cv::Rect crop(c.left, c.top, c.cols, c.rows);
  const cv::Mat left = fullLeft(crop).clone(), right = fullRight(crop).clone();

  Options referenceOptions;
  referenceOptions.referencePath = true;
  kestrel::test_support::RecordingObserver expected;
  const Result expectedResult = kestrel::solve(left, right, referenceOptions, &expected);
  for (const int threads : {1, 2, 3, 5}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Options options;
    options.threads = threads;
    kestrel::test_support::RecordingObserver actual;
    const Result actualResult = kestrel::solve(left, right, options, &actual);
    EXPECT_EQ(actual.events, expected.events);
    ASSERT_EQ(actualResult.depth.size(), expectedResult.depth.size());
    EXPECT_EQ(cv::norm(actualResult.depth, expectedResult.depth, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(actualResult.disparity, expectedResult.disparity, cv::NORM_INF), 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Tsukuba, AcceleratedSolverCropTest,
                         testing::Values(CropCase{100, 150, 45, 60}, CropCase{0, 0, 29, 37},
                                         CropCase{200, 301, 33, 83}),
                         [](const testing::TestParamInfo<CropCase>& info) {
                           return std::to_string(info.param.rows) + "x" +
                                  std::to_string(info.param.cols) + "At" +
                                  std::to_string(info.param.top) + "_" +
                                  std::to_string(info.param.left);
                         });

// Solver runs on crops of pairs with more disparities, through the internal
// driver with resolved options: N labels, the default candidate schedule for
// N, a truncation, weight, matching cost and border rule of the case, and
// edge weights where it says so.
struct WideCropCase {
  const char* pair;
  int labels, truncation;
  double weight;
  int top, left, rows, cols;
  MatchingCost cost = MatchingCost::SolverDefault;
  LeftBorder border = LeftBorder::Zero;
  bool edgeWeights = false;
};

class AcceleratedSolverWideCropTest : public testing::TestWithParam<WideCropCase> {};

TEST_P(AcceleratedSolverWideCropTest, GivesTheReferenceEventsAndLabellingOnEveryThreadCount) {
  const WideCropCase c = GetParam();
  cv::Mat fullLeft, fullRight;
  ASSERT_TRUE(test_support::loadStereoPair(c.pair, fullLeft, fullRight));
  const cv::Rect crop(c.left, c.top, c.cols, c.rows);
  const cv::Mat left = fullLeft(crop).clone(), right = fullRight(crop).clone();

  Options options;
  options.disparities = c.labels;
  options.truncation = c.truncation;
  options.smoothnessWeight = c.weight;
  options.edgeWeights = c.edgeWeights;
  options.candidates = defaultCandidateCounts(c.labels);
  options.cost = c.cost;
  options.border = c.border;
  options.referencePath = true;
  options.threads = 1;
  kestrel::test_support::RecordingObserver expected;
  const Result expectedResult = runHierarchicalSolver(left, right, options, expected);
  options.referencePath = false;
  for (const int threads : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    options.threads = threads;
    kestrel::test_support::RecordingObserver actual;
    const Result actualResult = runHierarchicalSolver(left, right, options, actual);
    EXPECT_EQ(actual.events, expected.events);
    ASSERT_EQ(actualResult.depth.size(), expectedResult.depth.size());
    EXPECT_EQ(cv::norm(actualResult.depth, expectedResult.depth, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(actualResult.disparity, expectedResult.disparity, cv::NORM_INF), 0.0);
  }
}

std::string wideCropName(const testing::TestParamInfo<WideCropCase>& info) {
  static const char* const kCosts[] = {"", "_Lab", "_Intensity", "_Census", "_AdCensus"};
  static const char* const kBorders[] = {"", "_Clamp", "_Cap"};
  const WideCropCase& c = info.param;
  return std::string(c.pair) + "_N" + std::to_string(c.labels) + "_T" +
         std::to_string(c.truncation) + "_W" + std::to_string(static_cast<int>(10 * c.weight)) +
         "_" + std::to_string(c.rows) + "x" + std::to_string(c.cols) +
         kCosts[static_cast<int>(c.cost)] + kBorders[static_cast<int>(c.border)] +
         (c.edgeWeights ? "_EdgeWeights" : "");
}

INSTANTIATE_TEST_SUITE_P(
    RealPairs, AcceleratedSolverWideCropTest,
    testing::Values(WideCropCase{"venus", 32, 10, 1.0, 150, 120, 38, 70},
                    WideCropCase{"venus", 32, 4, 1.7, 60, 200, 33, 61},
                    WideCropCase{"teddy", 64, 10, 2.0, 120, 150, 30, 90},
                    WideCropCase{"teddy", 64, 63, 1.0, 250, 300, 27, 81},
                    WideCropCase{"art", 80, 4, 2.0, 150, 200, 26, 96},
                    // The windowed costs and border rules, on crops at the
                    // pair's left edge.
                    WideCropCase{"tsukuba", 16, 4, 4.0, 100, 0, 30, 52, MatchingCost::Census,
                                 LeftBorder::Clamp},
                    WideCropCase{"tsukuba", 16, 10, 0.25, 200, 0, 25, 41, MatchingCost::AdCensus,
                                 LeftBorder::Cap},
                    WideCropCase{"teddy", 64, 4, 4.0, 120, 0, 24, 90, MatchingCost::Census,
                                 LeftBorder::Cap},
                    WideCropCase{"teddy", 64, 4, 0.125, 200, 0, 24, 90, MatchingCost::AdCensus,
                                 LeftBorder::Clamp},
                    WideCropCase{"venus", 32, 4, 1.7, 60, 0, 27, 61, MatchingCost::Intensity,
                                 LeftBorder::Clamp},
                    WideCropCase{"venus", 32, 4, 2.0, 150, 0, 27, 61, MatchingCost::Lab,
                                 LeftBorder::Cap},
                    // Edge weights (the default threshold and factor).
                    WideCropCase{"tsukuba", 16, 10, 1.0, 100, 150, 45, 60,
                                 MatchingCost::SolverDefault, LeftBorder::Zero, true},
                    WideCropCase{"tsukuba", 16, 4, 2.0, 200, 301, 33, 83,
                                 MatchingCost::SolverDefault, LeftBorder::Zero, true},
                    WideCropCase{"teddy", 64, 4, 2.0, 120, 150, 30, 90,
                                 MatchingCost::SolverDefault, LeftBorder::Zero, true}),
    wideCropName);

}  // namespace
}  // namespace kestrel::detail
