// The accelerated level loop and solver against the straightforward ones:
// every message field after a level, every console line but the durations,
// and the depth image must be identical to the last bit.
#include "hierarchical/accelerated_level_iterations.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "core/thread_team.h"
#include "tests/support/recording_observer.h"
#include "tests/support/test_support.h"
#include "hierarchical/compact_edge_fields.h"
#include "hierarchical/accelerated_message_kernels.h"
#include "hierarchical/hierarchical_solver.h"
#include "core/label_lists.h"
#include "hierarchical/level_iterations.h"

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
  Level reference = randomLevel(c.rows, c.cols, 17u * c.rows + c.cols, c.minCandidates);
  Level fast = copyOf(reference);
  const std::vector<std::string> expected = levelEvents([&](const LevelProgress& progress) {
    runLevelIterations(reference.mask, reference.costs, reference.nodes, reference.edges,
                       defaultSmoothness(), progress);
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
  Level raster = randomLevel(c.rows, c.cols, 31u * c.rows + c.cols, 1);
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

}  // namespace
}  // namespace kestrel::detail
