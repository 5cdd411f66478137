#include "canonical/canonical_solver.h"

#include "core/stereo_types.h"

namespace kestrel::detail {

std::uint64_t estimateCanonicalArrayBytes(int rows, int cols) {
  constexpr std::uint64_t kFloat = sizeof(float);
  // All held for the whole run: the cost volume, the four node fields and
  // their four working copies, the four edge fields.
  constexpr std::uint64_t kArrayBytesPerPixel =
      kLabelCount * kFloat + 8 * kLabelCount * kFloat + 4 * kPairCount * kFloat;
  // The scratch of an energy report (the labels and the depth image it
  // returns, a byte per pixel each) and the two 8-bit three-channel inputs.
  constexpr std::uint64_t kImageBytesPerPixel = 2 + 2 * 3;
  const std::uint64_t pixels = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
  return pixels * (kArrayBytesPerPixel + kImageBytesPerPixel);
}

std::uint64_t estimateCanonicalSolverBytes(int rows, int cols) {
  return estimateCanonicalArrayBytes(rows, cols) + kCanonicalProcessBytes;
}

}  // namespace kestrel::detail
