// min(|x - y|, 10) for every label pair, in double precision, laid out
// 16 x + y (symmetric), aligned for 256-bit loads. The values are those of
// smoothnessCost (whole numbers 0 .. 10, exact in any precision).
#pragma once

#include "core/energy.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

struct SmoothnessTable {
  alignas(32) double value[kPairCount];
  constexpr SmoothnessTable() : value() {
    for (int x = 0; x < kLabelCount; ++x) {
      for (int y = 0; y < kLabelCount; ++y) {
        value[kLabelCount * x + y] = truncatedLabelDistance(x, y);
      }
    }
  }
};

inline constexpr SmoothnessTable kSmoothnessTable{};

}  // namespace kestrel::detail
