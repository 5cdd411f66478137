#include "hierarchical/hierarchical_solver.h"

#include <algorithm>

#include "core/matching_costs.h"
#include "core/stereo_types.h"
#include "core/label_lists.h"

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

std::uint64_t estimateHierarchicalSolverBytes(int rows, int cols, const Options& options) {
  const std::uint64_t labels = static_cast<std::uint64_t>(options.disparities);
  // Pixels of every level; level l+1 has ceil(rows_l / 2) x ceil(cols_l / 2).
  std::uint64_t levelPixels[kLevelCount];
  std::uint64_t levelRows = static_cast<std::uint64_t>(rows);
  std::uint64_t levelCols = static_cast<std::uint64_t>(cols);
  for (int l = 0; l < kLevelCount; ++l) {
    levelPixels[l] = levelRows * levelCols;
    levelRows = (levelRows + 1) / 2;
    levelCols = (levelCols + 1) / 2;
  }
  const std::uint64_t pixels = levelPixels[0];

  // One edge message of a level: N x N floats on the reference path; on the
  // accelerated path only the candidate pairs, at the level's stride (the
  // most candidates a pixel of the level can hold, rounded up to a group).
  const std::vector<int> bounds = candidateCountBounds(options.candidates, options.disparities);
  const auto edgeMessageBytes = [&](int level) -> std::uint64_t {
    if (options.referencePath) return labels * labels * kFloat;
    const std::uint64_t stride = static_cast<std::uint64_t>(labelListStride(bounds[level]));
    return stride * stride * kFloat;
  };
  // A level's state: the LabelMask (a byte per label), four node fields, four
  // edge fields; the accelerated path adds its candidate lists (a count and
  // a stride of labels per pixel).
  const auto levelStateBytes = [&](int level) -> std::uint64_t {
    std::uint64_t perPixel = labels + 4 * labels * kFloat + 4 * edgeMessageBytes(level);
    if (!options.referencePath) perPixel += 4 + labelListStride(bounds[level]);
    return levelPixels[level] * perPixel;
  };

  // The cost pyramid lives for the whole run.
  std::uint64_t bytes = 0;
  for (const std::uint64_t levelSize : levelPixels) bytes += levelSize * labels * kFloat;
  // While level l is seeded from level l + 1, both level states exist: the
  // largest such pair (level 0 and 1 unless the coarse stride is far wider).
  std::uint64_t twoStates = 0;
  for (int l = 0; l + 1 < kLevelCount; ++l) {
    twoStates = std::max(twoStates, levelStateBytes(l) + levelStateBytes(l + 1));
  }
  bytes += twoStates;
  // The level's working copies of the four node fields, and the belief field
  // (N floats) and disparity map (one float) of an energy report or of the
  // candidate selection.
  bytes += pixels * (4 * labels * kFloat + labels * kFloat + kFloat);
  // Images: the two inputs, what the cost volume is built from (for Lab the
  // two prepared images plus the copy that in-place smoothing works on), and
  // the returned depth image and disparity map (a byte and an int per pixel).
  bytes += pixels * (2 * kColourImageBytesPerPixel + 1 + 4) +
           costPreparationBytes(rows, cols, costSettingsOf(options));
  // With edge weights: the table of every edge of every level (two bytes per
  // pixel) for the whole run, and while they are made the colours of a
  // level and of the next coarser one (three bytes per pixel each).
  if (options.edgeWeights) {
    for (const std::uint64_t levelSize : levelPixels) bytes += 2 * levelSize;
    bytes += kColourImageBytesPerPixel * (levelPixels[0] + levelPixels[1]);
  }
  // With keepBest, the copy of the best labelling (an int per pixel).
  if (options.keepBest) bytes += pixels * 4;
  return bytes;
}

}  // namespace kestrel::detail
