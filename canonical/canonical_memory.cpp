#include "canonical/canonical_solver.h"

#include "canonical/edge_message_magnitudes.h"

#include "core/matching_costs.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

std::uint64_t estimateCanonicalSolverBytes(int rows, int cols, const Options& options) {
  constexpr std::uint64_t kFloat = sizeof(float);
  const std::uint64_t labels = static_cast<std::uint64_t>(options.disparities);
  // All held for the whole run: the cost volume, the four node fields and
  // their four working copies, the four edge fields of N x N entries and, on
  // the accelerated path, the magnitudes kept beside the edge messages.
  const std::uint64_t magnitudeBytes =
      options.referencePath ? 0 : EdgeMessageMagnitudeFields::kBytesPerPixel;
  const std::uint64_t arrayBytesPerPixel =
      labels * kFloat + 8 * labels * kFloat + 4 * labels * labels * kFloat + magnitudeBytes;
  // The labelling of an energy report (an int per pixel) with the depth image
  // (a byte), the two 8-bit three-channel inputs, and what the cost volume is
  // built from.
  constexpr std::uint64_t kImageBytesPerPixel = 4 + 1 + 2 * 3;
  // With edge weights, the table of every edge (two bytes per pixel) and,
  // while it is made, the left image's colours (three).
  const std::uint64_t edgeBytesPerPixel = options.edgeWeights ? 2 + 3 : 0;
  const std::uint64_t pixels = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
  return pixels * (arrayBytesPerPixel + kImageBytesPerPixel + edgeBytesPerPixel) +
         costPreparationBytes(rows, cols, costSettingsOf(options));
}

}  // namespace kestrel::detail
