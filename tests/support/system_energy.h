// The system's own energy for the tests that work at its 16 labels: the
// pair count of an edge message, the depth image's scale and the smoothness
// term (T = 10, W = 1). Production code takes N, T and W from the run.
#pragma once

#include "core/labelling.h"
#include "core/smoothness.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

constexpr int kPairCount = kLabelCount * kLabelCount;
constexpr int kSmoothnessTruncation = 10;
constexpr int kDepthScale = depthScaleOf(kLabelCount);

inline const SmoothnessTable& defaultSmoothness() {
  static const SmoothnessTable table(kLabelCount, kSmoothnessTruncation, 1.0f);
  return table;
}

}  // namespace kestrel::detail
