#include "hierarchical/hierarchical_solver.h"

#include "core/stereo_types.h"
#include "hierarchical/hierarchical_solver.h"

namespace kestrel::detail {
namespace {

constexpr std::uint64_t kFloat = sizeof(float);
constexpr std::uint64_t kCostBytesPerPixel = kLabelCount * kFloat;  // one CostVolume
constexpr std::uint64_t kNodeFieldBytesPerPixel = kLabelCount * kFloat;
constexpr std::uint64_t kEdgeFieldBytesPerPixel = kPairCount * kFloat;
// A level set: the LabelMask (a byte per label), four node fields, four edge fields.
constexpr std::uint64_t kLevelSetBytesPerPixel =
    kLabelCount + 4 * kNodeFieldBytesPerPixel + 4 * kEdgeFieldBytesPerPixel;
// An 8-bit three-channel image.
constexpr std::uint64_t kColourImageBytesPerPixel = 3;

}  // namespace

std::uint64_t estimateHierarchicalSolverBytes(int rows, int cols) {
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

  // The cost pyramid lives for the whole run.
  std::uint64_t bytes = 0;
  for (const std::uint64_t levelSize : levelPixels) bytes += levelSize * kCostBytesPerPixel;
  // While level 0 is seeded from level 1, both level sets exist.
  bytes += (pixels + levelPixels[1]) * kLevelSetBytesPerPixel;
  // The level's working copies of the four node fields, and the belief field
  // (16 floats) and disparity map (one float) of an energy report or of the
  // candidate selection.
  bytes += pixels * (4 * kNodeFieldBytesPerPixel + kLabelCount * kFloat + kFloat);
  // Images: the two inputs, the two prepared (Lab) images plus the copy that
  // in-place smoothing works on, and the returned depth image (a byte per pixel).
  bytes += pixels * (5 * kColourImageBytesPerPixel + 1);
  return bytes;
}

}  // namespace kestrel::detail
