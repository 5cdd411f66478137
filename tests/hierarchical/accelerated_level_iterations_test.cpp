// The accelerated level loop and solver against the straightforward ones:
// every message field after a level, every console line but the durations,
// and the depth image must be identical to the last bit.
#include "hierarchical/accelerated_level_iterations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/thread_team.h"
#include "tests/support/recording_observer.h"
#include "hierarchical/compact_edge_fields.h"
#include "hierarchical/accelerated_message_kernels.h"
#include "hierarchical/hierarchical_solver.h"
#include "core/label_lists.h"
#include "hierarchical/level_iterations.h"

namespace kestrel::detail {
namespace {

struct Level {
  LabelMask mask;
  CostVolume costs;
  NodeMessageFields nodes;
  EdgeMessageFields edges;
};

// Costs in [0, 26.1], messages in [-3, 3] everywhere (borders and inactive
// labels too), and per pixel a random set of minCandidates to 16 labels.
Level randomLevel(int rows, int cols, int minCandidates, unsigned seed) {
  std::mt19937 rng(seed);
  Level level{createPixelArray<uint8_t>(rows, cols, kLabelCount),
              createPixelArray<float>(rows, cols, kLabelCount),
              createNodeMessageFields(rows, cols), createEdgeMessageFields(rows, cols)};
  std::uniform_real_distribution<float> cost(0.0f, 26.1f), message(-3.0f, 3.0f);
  std::uniform_int_distribution<int> candidates(minCandidates, kLabelCount);
  for (float& v : level.costs.data) v = cost(rng);
  std::vector<int> labels(kLabelCount);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      std::iota(labels.begin(), labels.end(), 0);
      std::shuffle(labels.begin(), labels.end(), rng);
      const int count = candidates(rng);
      for (int i = 0; i < count; ++i) level.mask(r, c, labels[i]) = 1;
    }
  }
  for (auto* f : {&level.nodes.fromBelow, &level.nodes.fromAbove, &level.nodes.fromRight,
                  &level.nodes.fromLeft, &level.edges.edgeFromBelow, &level.edges.edgeFromAbove,
                  &level.edges.edgeFromRight, &level.edges.edgeFromLeft})
    for (float& v : f->data) v = message(rng);
  return level;
}

Level copyOf(const Level& level) {
  Level copy{createPixelArray<uint8_t>(level.mask.rows, level.mask.cols, kLabelCount),
             createPixelArray<float>(level.mask.rows, level.mask.cols, kLabelCount),
             createNodeMessageFields(level.mask.rows, level.mask.cols),
             createEdgeMessageFields(level.mask.rows, level.mask.cols)};
  copyPixelArray(copy.mask, level.mask);
  copyPixelArray(copy.costs, level.costs);
  copyPixelArray(copy.nodes.fromBelow, level.nodes.fromBelow);
  copyPixelArray(copy.nodes.fromAbove, level.nodes.fromAbove);
  copyPixelArray(copy.nodes.fromRight, level.nodes.fromRight);
  copyPixelArray(copy.nodes.fromLeft, level.nodes.fromLeft);
  copyPixelArray(copy.edges.edgeFromBelow, level.edges.edgeFromBelow);
  copyPixelArray(copy.edges.edgeFromAbove, level.edges.edgeFromAbove);
  copyPixelArray(copy.edges.edgeFromRight, level.edges.edgeFromRight);
  copyPixelArray(copy.edges.edgeFromLeft, level.edges.edgeFromLeft);
  return copy;
}

// The progress events of one level run, durations left out.
template <class Run>
std::vector<std::string> levelEvents(const Run& run) {
  kestrel::test_support::RecordingObserver observer;
  std::vector<IterationRecord> trace;
  run(LevelProgress{observer, 2, trace});
  return observer.events;
}

void expectSameField(const PixelArray<float>& actual, const PixelArray<float>& expected,
                     const char* name) {
  ASSERT_EQ(actual.data.size(), expected.data.size()) << name;
  for (std::size_t i = 0; i < actual.data.size(); ++i) {
    ASSERT_EQ(0, std::memcmp(&actual.data[i], &expected.data[i], sizeof(float)))
        << name << ": pixel " << i / actual.depth << ", entry " << i % actual.depth << ": "
        << actual.data[i] << " vs " << expected.data[i];
  }
}

void expectSameFields(const Level& actual, const Level& expected) {
  expectSameField(actual.nodes.fromBelow, expected.nodes.fromBelow, "fromBelow");
  expectSameField(actual.nodes.fromAbove, expected.nodes.fromAbove, "fromAbove");
  expectSameField(actual.nodes.fromRight, expected.nodes.fromRight, "fromRight");
  expectSameField(actual.nodes.fromLeft, expected.nodes.fromLeft, "fromLeft");
  expectSameField(actual.edges.edgeFromBelow, expected.edges.edgeFromBelow, "edgeFromBelow");
  expectSameField(actual.edges.edgeFromAbove, expected.edges.edgeFromAbove, "edgeFromAbove");
  expectSameField(actual.edges.edgeFromRight, expected.edges.edgeFromRight, "edgeFromRight");
  expectSameField(actual.edges.edgeFromLeft, expected.edges.edgeFromLeft, "edgeFromLeft");
}

struct LevelCase {
  int rows, cols, minCandidates;
  bool scalarMoves;
};

class AcceleratedLevelTest : public testing::TestWithParam<LevelCase> {
 protected:
  void TearDown() override { forceScalarKernels(false); }
};

TEST_P(AcceleratedLevelTest, GivesTheStraightforwardFieldsAndConsoleLines) {
  const LevelCase c = GetParam();
  forceScalarKernels(c.scalarMoves);
  Level reference = randomLevel(c.rows, c.cols, c.minCandidates, 17u * c.rows + c.cols);
  Level fast = copyOf(reference);
  const std::vector<std::string> expected = levelEvents([&](const LevelProgress& progress) {
    runLevelIterations(reference.mask, reference.costs, reference.nodes, reference.edges, progress);
  });
  // The accelerated loop works on compact edge fields; written back, they
  // must give the straightforward fields entry for entry.
  EdgeMessageFields compact = compactEdgeMessageFields(fast.edges, fast.mask);
  ThreadTeam team(2);
  const std::vector<std::string> actual = levelEvents([&](const LevelProgress& progress) {
    runAcceleratedLevelIterations(fast.mask, fast.costs, fast.nodes, compact, team, progress);
  });
  expandEdgeMessageFields(compact, fast.mask, fast.edges);
  EXPECT_EQ(actual, expected);
  expectSameFields(fast, reference);
}

INSTANTIATE_TEST_SUITE_P(
    RandomLevels, AcceleratedLevelTest,
    testing::Values(LevelCase{1, 1, 4, false}, LevelCase{1, 9, 4, false},
                    LevelCase{9, 2, 4, false}, LevelCase{3, 3, 4, false},
                    LevelCase{4, 4, 1, false}, LevelCase{7, 5, 4, false},
                    LevelCase{12, 17, 4, false}, LevelCase{19, 11, 1, false},
                    LevelCase{21, 16, 12, false}, LevelCase{13, 10, 4, true}),
    [](const testing::TestParamInfo<LevelCase>& info) {
      return std::to_string(info.param.rows) + "x" + std::to_string(info.param.cols) + "From" +
             std::to_string(info.param.minCandidates) + "Labels" +
             (info.param.scalarMoves ? "ScalarMoves" : "");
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
  Level raster = randomLevel(c.rows, c.cols, 1, 31u * c.rows + c.cols);
  Level interleaved = copyOf(raster);
  const LabelListField lists = makeLabelListField(raster.mask);
  EdgeMessageFields edges = compactEdgeMessageFields(raster.edges, raster.mask);
  ThreadTeam oneThread(1), team(c.threads);
  for (int pass = 0; pass < 3; ++pass) {
    runAcceleratedNodePass(lists, raster.costs, raster.nodes, edges, oneThread);
    runAcceleratedNodePass(lists, interleaved.costs, interleaved.nodes, edges, team);
    expectSameFields(interleaved, raster);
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
  const std::string pair = STEREO_DATA_DIR "/tsukuba";
  const cv::Mat fullLeft = cv::imread(pair + "/imL.png", cv::IMREAD_COLOR);
  const cv::Mat fullRight = cv::imread(pair + "/imR.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(fullLeft.empty() || fullRight.empty())
      << "the Tsukuba pair (imL.png, imR.png) is missing from " << pair;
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

}  // namespace
}  // namespace kestrel::detail
