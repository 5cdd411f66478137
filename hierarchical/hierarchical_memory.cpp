#include "hierarchical/hierarchical_solver.h"

#include <algorithm>
#include <array>

#include "core/matching_costs.h"
#include "core/stereo_types.h"
#include "core/label_lists.h"
#include "hierarchical/accelerated_levels.h"

namespace kestrel::detail {
namespace {

constexpr std::uint64_t kFloat = sizeof(float);
// An 8-bit three-channel image.
constexpr std::uint64_t kColourImageBytesPerPixel = 3;

}  // namespace

std::vector<int> candidateCountBounds(const std::vector<int>& counts, int labels) {
  // Level 4 keeps n4 labels; a finer pixel keeps the n_l best of its parent's
  // by belief and the n_l best by its own cost, so at most 2 n_l and never
  // more than its parent holds.
  std::vector<int> bounds(counts.size());
  for (int l = static_cast<int>(counts.size()) - 1; l >= 0; --l) {
    const int parent = l + 1 < static_cast<int>(counts.size()) ? bounds[l + 1] : labels;
    bounds[l] = l + 1 < static_cast<int>(counts.size()) ? std::min(2 * counts[l], parent)
                                                        : std::min(counts[l], labels);
  }
  return bounds;
}

namespace {

// The pixels of every level of a pair; level l+1 has ceil(rows_l / 2) x
// ceil(cols_l / 2).
struct LevelGrid {
  std::array<int, kLevelCount> rows, cols;
  std::array<std::uint64_t, kLevelCount> pixels;
};
LevelGrid levelGridOf(int rows, int cols) {
  LevelGrid grid;
  for (int l = 0; l < kLevelCount; ++l) {
    grid.rows[l] = rows;
    grid.cols[l] = cols;
    grid.pixels[l] = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    rows -= rows / 2;  // (rows + 1) / 2, without overflow at INT_MAX
    cols -= cols / 2;
  }
  return grid;
}

// The reference path: full arrays, N entries per label and N x N per edge
// message, and the cost pyramid for the whole run.
std::uint64_t referenceArrayBytes(const LevelGrid& grid, const Options& options) {
  const std::uint64_t labels = static_cast<std::uint64_t>(options.disparities);
  // A level's state: the LabelMask (a byte per label), four node fields, four
  // edge fields.
  const auto levelStateBytes = [&](int level) -> std::uint64_t {
    return grid.pixels[level] * (labels + 4 * labels * kFloat + 4 * labels * labels * kFloat);
  };
  std::uint64_t bytes = 0;
  for (const std::uint64_t levelSize : grid.pixels) bytes += levelSize * labels * kFloat;
  // While level l is seeded from level l + 1, both level states exist: the
  // largest such pair (level 0 and 1).
  std::uint64_t twoStates = 0;
  for (int l = 0; l + 1 < kLevelCount; ++l) {
    twoStates = std::max(twoStates, levelStateBytes(l) + levelStateBytes(l + 1));
  }
  // The level's working copies of the four node fields, and the belief field
  // (N floats) and disparity map (one float) of an energy report or of the
  // candidate selection.
  return bytes + twoStates + grid.pixels[0] * (4 * labels * kFloat + labels * kFloat + kFloat);
}

// The accelerated path (accelerated_levels.h): the level pool, and beside it
// the compact arrays of the levels at hand, at the strides of the most
// candidates a pixel of each level can hold.
std::uint64_t acceleratedArrayBytes(const LevelGrid& grid, const Options& options) {
  const std::uint64_t labels = static_cast<std::uint64_t>(options.disparities);
  const std::vector<int> bounds = candidateCountBounds(options.candidates, options.disparities);
  std::array<int, kLevelCount> strides{};
  for (int l = 0; l < kLevelCount; ++l) strides[l] = labelListStride(bounds[l]);
  const auto stride = [&](int l) { return static_cast<std::uint64_t>(strides[l]); };
  // A level's lists (a count and S labels per pixel) and compact costs.
  const auto listsAndCosts = [&](int l) { return grid.pixels[l] * (4 + stride(l) + stride(l) * kFloat); };
  // The most held outside the pool while a level is made and seeded: at the
  // coarsest level every label's cost and a mask byte per label; at a finer
  // one the coarse level's lists, costs and beliefs, each pixel's costs of
  // its parent's candidates and its selection (S_{l+1} floats and bytes).
  // During the iterations: the lists, costs and a winner per pixel; at the
  // end the final labels. (The edge kernels' scratch, two S x S tables per
  // thread, lies within the process's own bytes.)
  std::uint64_t levels = grid.pixels[kLevelCount - 1] * labels * (kFloat + 1) +
                         listsAndCosts(kLevelCount - 1);
  for (int l = 0; l + 1 < kLevelCount; ++l) {
    const std::uint64_t making = listsAndCosts(l + 1) + grid.pixels[l + 1] * stride(l + 1) * kFloat +
                                 grid.pixels[l] * stride(l + 1) * (kFloat + 1) + listsAndCosts(l);
    levels = std::max(levels, making);
  }
  levels += grid.pixels[0] * 3 * sizeof(int32_t);
  return levelPoolBytes(grid.rows, grid.cols, strides) + levels;
}

}  // namespace

std::uint64_t estimateHierarchicalSolverBytes(int rows, int cols, const Options& options) {
  const LevelGrid grid = levelGridOf(rows, cols);
  const std::uint64_t pixels = grid.pixels[0];
  std::uint64_t bytes = options.referencePath ? referenceArrayBytes(grid, options)
                                              : acceleratedArrayBytes(grid, options);
  // Images: the two inputs, what the costs are taken from (for Lab the two
  // prepared images plus the copy that in-place smoothing works on), and
  // the returned depth image and disparity map (a byte and an int per pixel).
  bytes += pixels * (2 * kColourImageBytesPerPixel + 1 + 4) +
           costPreparationBytes(rows, cols, costSettingsOf(options));
  // With edge weights: the table of every edge of every level (two bytes per
  // pixel) for the whole run, and while they are made the colours of a
  // level and of the next coarser one (three bytes per pixel each).
  if (options.edgeWeights) {
    for (const std::uint64_t levelSize : grid.pixels) bytes += 2 * levelSize;
    bytes += kColourImageBytesPerPixel * (grid.pixels[0] + grid.pixels[1]);
  }
  // With keepBest, the copy of the best labelling (an int per pixel).
  if (options.keepBest) bytes += pixels * 4;
  return bytes;
}

}  // namespace kestrel::detail
