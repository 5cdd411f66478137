// Small fixtures shared by the message-kernel tests of the reference path at
// the system's own 16 labels: 16-entry vectors and masks, 16x16 tables, and
// the helpers that build and compare them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "core/stereo_types.h"
#include "tests/support/test_support.h"

namespace kestrel::detail::tables {

constexpr int kLabels = 16;
constexpr int kPairs = kLabels * kLabels;

using Vector = std::array<float, kLabels>;
using Table = std::array<float, kPairs>;
using Mask = std::array<uint8_t, kLabels>;

// Mask from a pattern such as "0110010001011000" (label 0 first).
inline Mask maskOf(const std::string& pattern) {
  Mask mask{};
  for (int k = 0; k < kLabels; ++k) mask[k] = pattern[k] == '1' ? 1 : 0;
  return mask;
}

// Entry 16*y + x of the result is entry 16*x + y of t.
inline Table transposed(const Table& t) {
  Table result;
  for (int x = 0; x < kLabels; ++x)
    for (int y = 0; y < kLabels; ++y) result[16 * y + x] = t[16 * x + y];
  return result;
}

using test_support::sameBits;

// A multiple of 1/4 in [lo, hi]: sums of a few of them are exact in single
// precision, and equal sums (ties) are common.
inline float quarter(std::mt19937& rng, int lo, int hi) {
  return 0.25f * std::uniform_int_distribution<int>(4 * lo, 4 * hi)(rng);
}

// Fails unless every entry of actual has the bits of the one in expected;
// reports the first few that differ (by label for a vector, by (row,
// column) for a table), both values with their bits, and how many differ.
template <std::size_t N>
void expectSameBits(const std::array<float, N>& actual, const std::array<float, N>& expected,
                    const std::string& context = "") {
  constexpr int kReported = 3;
  int differing = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const ::testing::AssertionResult same =
        sameBits("actual", "expected", actual[i], expected[i]);
    if (same || ++differing > kReported) continue;
    ADD_FAILURE() << context << (context.empty() ? "" : ", ")
                  << (N == kPairs ? "entry (" + std::to_string(i / 16) + ", " +
                                            std::to_string(i % 16) + ")"
                                      : "label " + std::to_string(i))
                  << ": " << same.message();
  }
  EXPECT_EQ(differing, 0) << context << (context.empty() ? "" : ": ")
                          << "entries whose bits differ";
}

}  // namespace kestrel::detail::tables
