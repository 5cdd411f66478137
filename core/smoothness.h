// The smoothness term of the energy and of every message kernel: for the
// labels x and y of two neighbouring pixels, min(|x - y|, kSmoothnessTruncation)
// as a single-precision value (whole numbers 0 .. 10, exact in any
// precision). It is defined here once, as a table: the energy and the
// reference kernels read single entries, the vector kernels load whole rows,
// as floats or, widened once when the table is built, as doubles.
#pragma once

#include "core/stereo_types.h"

namespace kestrel::detail {

constexpr int kSmoothnessTruncation = 10;

// Entry 16 x + y is the term of labels x and y (symmetric); rows aligned for
// 256-bit loads.
class SmoothnessTable {
 public:
  constexpr SmoothnessTable() : value_(), wide_() {
    for (int x = 0; x < kLabelCount; ++x) {
      for (int y = 0; y < kLabelCount; ++y) {
        const int d = x > y ? x - y : y - x;
        value_[kLabelCount * x + y] =
            static_cast<float>(d < kSmoothnessTruncation ? d : kSmoothnessTruncation);
      }
    }
    for (int i = 0; i < kPairCount; ++i) wide_[i] = value_[i];
  }

  // The term of labels x and y.
  constexpr float operator()(int x, int y) const { return value_[kLabelCount * x + y]; }

  // The 16 terms of label x and every label y, at y.
  constexpr const float* row(int x) const { return value_ + kLabelCount * x; }

  // All 256 terms, entry 16 x + y.
  constexpr const float* data() const { return value_; }

  // The same rows and terms as doubles (exact: every float is a double).
  constexpr const double* rowInDouble(int x) const { return wide_ + kLabelCount * x; }
  constexpr const double* dataInDouble() const { return wide_; }

  // The largest term.
  constexpr float largest() const {
    float result = 0.0f;
    for (float v : value_) result = v > result ? v : result;
    return result;
  }

 private:
  alignas(32) float value_[kPairCount];
  alignas(32) double wide_[kPairCount];
};

inline constexpr SmoothnessTable kSmoothness{};

}  // namespace kestrel::detail
