// Small fixtures shared by the message-kernel tests: 16-entry vectors and
// masks, 16x16 tables, and the helpers that build and compare them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/stereo_types.h"

namespace kestrel::detail::tables {

using Vector = std::array<float, kLabelCount>;
using Table = std::array<float, kPairCount>;
using Mask = std::array<uint8_t, kLabelCount>;

// Mask from a pattern such as "0110010001011000" (label 0 first).
inline Mask maskOf(const std::string& pattern) {
  Mask mask{};
  for (int k = 0; k < kLabelCount; ++k) mask[k] = pattern[k] == '1' ? 1 : 0;
  return mask;
}

// Entry 16*y + x of the result is entry 16*x + y of t.
inline Table transposed(const Table& t) {
  Table result;
  for (int x = 0; x < kLabelCount; ++x)
    for (int y = 0; y < kLabelCount; ++y) result[16 * y + x] = t[16 * x + y];
  return result;
}

// A float as its value and its bit pattern, e.g. "-0 (bits 0x80000000)".
inline std::string valueAndBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  char text[64];
  std::snprintf(text, sizeof text, "%.9g (bits 0x%08x)", value, static_cast<unsigned>(bits));
  return text;
}

// Success when both floats have the same bit pattern: -0 differs from +0,
// and a NaN matches only the same NaN.
inline ::testing::AssertionResult sameBits(const char* actualText, const char* expectedText,
                                           float actual, float expected) {
  if (std::memcmp(&actual, &expected, sizeof actual) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actualText << " is " << valueAndBits(actual) << ", "
                                       << expectedText << " is " << valueAndBits(expected);
}

inline void expectSameBits(const Vector& actual, const Vector& expected) {
  for (int k = 0; k < kLabelCount; ++k)
    EXPECT_PRED_FORMAT2(sameBits, actual[k], expected[k]) << "label " << k;
}

inline void expectSameBits(const Table& actual, const Table& expected) {
  for (int i = 0; i < kPairCount; ++i)
    EXPECT_PRED_FORMAT2(sameBits, actual[i], expected[i])
        << "entry (" << i / 16 << ", " << i % 16 << ")";
}

}  // namespace kestrel::detail::tables
