// A level of the accelerated path, kept at its candidate stride, read as the
// reference path's full arrays read: the beliefs of its candidates, and the
// final labelling with its energy, on random levels of several label counts
// and on one to three threads.
#include "hierarchical/accelerated_levels.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>

#include "core/beliefs.h"
#include "core/energy.h"
#include "core/labelling.h"
#include "core/smoothness.h"
#include "core/thread_team.h"
#include "hierarchical/compact_fields.h"
#include "tests/support/test_support.h"

namespace kestrel::detail {
namespace {

// One random level: its size, its label count N, and the fewest candidates each pixel keeps.
struct CompactLevelCase {
  int rows, cols, labels, minCandidates;
};

class CompactLevelTest : public testing::TestWithParam<CompactLevelCase> {};

TEST_P(CompactLevelTest, GivesTheBeliefsAndFinalLabellingOfTheFullArrays) {
  const CompactLevelCase c = GetParam();
  const test_support::Level level =
      test_support::randomLevel(c.rows, c.cols, 41u * c.rows + c.labels, c.minCandidates, c.labels);
  // Compact state is built from the same level the reference arrays hold; the lists come first,
  // since both packings read them to place each candidate's entries at the lists' stride.
  CompactLevelState state;
  state.lists = LabelListField(level.mask);
  state.costs = compactPixelValues(level.costs, state.lists);
  state.nodes = compactNodeMessageFields(level.nodes, state.lists);

  // Reference beliefs from the full arrays; every label of every pixel is asked, so a
  // non-candidate must give no belief and a candidate the reference belief to the last bit.
  const BeliefField beliefs = computeBeliefField(level.mask, level.costs, level.nodes);
  for (int r = 0; r < c.rows; ++r) {
    for (int col = 0; col < c.cols; ++col) {
      for (int d = 0; d < c.labels; ++d) {
        const std::optional<float> belief = compactBeliefOf(state, r, col, d);
        ASSERT_EQ(belief.has_value(), level.mask(r, col, d) != 0) << r << "," << col << ": " << d;
        if (belief) {
          EXPECT_PRED_FORMAT2(test_support::sameBits, *belief, beliefs(r, col, d));
        }
      }
    }
  }

  // The truncation is kept at most N - 1; every case here has N above 10, so it is 10 throughout.
  const SmoothnessTable table(c.labels, std::min(10, c.labels - 1), 1.5f);
  const EdgeSmoothness smoothness(table);
  const DisparityMap expected = selectDisparities(beliefs, level.mask);
  const double expectedEnergy = labellingEnergy(expected, level.costs, smoothness);
  // The labelling and energy must not depend on the thread count: one to three threads must each
  // give the reference disparity image exactly and the same double energy, compared with ==.
  for (const int threads : {1, 2, 3}) {
    ThreadTeam team(threads);
    double energy = 0;
    const cv::Mat labels = compactFinalLabels(state, team, smoothness, energy);
    EXPECT_EQ(cv::norm(labels, disparityImage(expected), cv::NORM_INF), 0.0)
        << threads << " threads";
    EXPECT_EQ(energy, expectedEnergy) << threads << " threads";
  }
}

// Each case seeds its own level by 41 x rows + N; names carry only size and N, which no two cases
// share.
INSTANTIATE_TEST_SUITE_P(RandomLevels, CompactLevelTest,
                         testing::Values(CompactLevelCase{1, 1, 16, 4}, CompactLevelCase{9, 13, 16, 1},
                                         CompactLevelCase{7, 6, 37, 5},
                                         CompactLevelCase{5, 8, 256, 30}),
                         [](const testing::TestParamInfo<CompactLevelCase>& info) {
                           const CompactLevelCase& c = info.param;
                           return std::to_string(c.rows) + "x" + std::to_string(c.cols) + "_N" +
                                  std::to_string(c.labels);
                         });

}  // namespace
}  // namespace kestrel::detail
