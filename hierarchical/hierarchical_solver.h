// The hierarchical solver: level pyramid and coarse-to-fine driver, on its
// reference and its accelerated path.
//
// Levels 0 .. kLevelCount-1; level 0 has the size of the left image and
// level l+1 has ceil(rows_l / 2) x ceil(cols_l / 2) pixels. Coarse pixel
// (I, J) holds the N costs of its lower right child
// (min(2I+1, rows_l-1), min(2J+1, cols_l-1)): the children are copied in
// raster order and the last one written stays.
//
// Level l keeps at least n_l candidate labels per selection, the run's
// schedule n_0 <= ... <= n_4 (options.candidates: 4, 7, 10, 13, 16 at N = 16
// by default, candidates.h). The levels run from the coarsest to level 0;
// each level's candidates and messages are seeded from the level above,
// whose state is then released, so at most two level states live at a time.
//
// The reference path holds the five cost volumes and full level states
// (LevelState, N entries per label and N x N per edge message); the
// accelerated path holds its levels at their candidate stride, takes the
// costs of the labels each level may hold from the images, and keeps its
// message fields in one pool for the run (accelerated_levels.h). Both give
// the same bits.
//
// Ownership: the driver owns the prepared images, the cost volumes and the
// level states (and the accelerated path's pool); it hands the returned
// depth image to its caller.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <kestrel/stereo.h>
#include <opencv2/core.hpp>

#include "core/edge_smoothness.h"
#include "core/stereo_types.h"
#include "hierarchical/run_profile.h"

namespace kestrel::detail {

constexpr int kLevelCount = 5;
static_assert(std::tuple_size<decltype(RunProfile::levels)>::value == kLevelCount);

// One cost volume per level; index = level.
using CostPyramid = std::array<CostVolume, kLevelCount>;

// The state of one level's message passing on the reference path, all of
// the level's size.
struct LevelState {
  LabelMask mask;
  NodeMessageFields nodes;  // fromBelow, fromAbove, fromRight, fromLeft
  EdgeMessageFields edges;  // edgeFromBelow, edgeFromAbove, edgeFromRight, edgeFromLeft
};

// Zero-filled level state for N labels: mask, then four node fields, then
// four edge fields (full layout).
LevelState createLevelState(int rows, int cols, int labels);
// Releases the mask, the four node fields and the four edge fields, in order.
void releaseLevelState(LevelState& set);

// New array of ceil(rows / 2) x ceil(cols / 2) pixels; coarse(i/2, j/2, k) =
// fine(i, j, k) for every fine pixel in raster order, so a coarse pixel holds
// its lower right child (clamped at the last row and column).
template <typename T>
PixelArray<T> halvePixelArray(const PixelArray<T>& fine) {
  PixelArray<T> coarse = createPixelArray<T>((fine.rows + 1) / 2, (fine.cols + 1) / 2, fine.depth);
  for (int i = 0; i < fine.rows; ++i) {
    for (int j = 0; j < fine.cols; ++j) {
      for (int k = 0; k < fine.depth; ++k) coarse(i / 2, j / 2, k) = fine(i, j, k);
    }
  }
  return coarse;
}
inline CostVolume halveCostVolume(const CostVolume& fine) { return halvePixelArray(fine); }

// Creates levels 1 .. kLevelCount-1 of the pyramid from level 0.
void buildCostPyramid(CostPyramid& pyramid);

// The table of every edge of every level under the two-level rule of
// core/edge_smoothness.h: level 0 from the left image (8-bit BGR), each
// coarser level from the colours halved as the costs are.
std::array<EdgeTableField, kLevelCount> edgeTablePyramid(const cv::Mat& left, int threshold);

// The hierarchical solver (Solver::Hierarchical): takes the left and the
// right image (8-bit BGR, same size, already checked), leaves them unchanged
// and returns the result; options.threads (at least 1) threads run the
// accelerated path. Progress goes to the observer; where given, `profile`
// gets where the run spent its time (run_profile.h).
Result runHierarchicalSolver(const cv::Mat& left, const cv::Mat& right, const Options& options,
                             Observer& observer, RunProfile* profile = nullptr);

// Bytes of the arrays and images held at the peak of runHierarchicalSolver
// for a pair of rows x cols pixels, the two input images included. An upper
// bound of that peak: every term that is alive at some point near the
// largest moment is counted, even where two of them never coexist. The
// reference path: the cost pyramid, two full level states (N x N floats per
// edge message) and the working copies; the accelerated path: its level pool
// and the compact arrays beside it, at the stride S of the most candidates a
// pixel of each level can hold (candidateCountBounds). The options are
// resolved (candidates filled in).
std::uint64_t estimateHierarchicalSolverBytes(int rows, int cols, const Options& options);

// The most candidate labels a pixel of each level can hold under a schedule:
// n4 at the coarsest level, min(2 n_l, the bound above) below it.
std::vector<int> candidateCountBounds(const std::vector<int>& counts, int labels);

}  // namespace kestrel::detail
