/*
 * Checks the per-pixel pieces of message passing: the smoothness cost between two labels, the
 * masked search for the cheapest label, and the mean-subtracting normalisation of node and edge
 * messages. Node messages hold one float per label and edge messages one per label pair, at 16 * x
 * + y, so the tables spell out sixteen labels by hand. Every message starts from distinct filler
 * values, and each test compares the whole array, so a write to any inactive entry fails the test
 * as surely as a wrong active value.
 */
#include "core/message_ops.h"
#include "core/smoothness.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/system_energy.h"

namespace kestrel::detail {
namespace {

using test_support::operator<<;  // case-table rows print as their names

// Used to show that infinity is never picked as a minimum.
constexpr float kInf = std::numeric_limits<float>::infinity();
// A lone entry holding the largest finite float still gives -1, so a chosen value must lie
// strictly below it.
constexpr float kMaxFinite = std::numeric_limits<float>::max();

using NodeMessage = std::array<float, kLabelCount>;
using EdgeMessage = std::array<float, kPairCount>;
using Mask = std::array<uint8_t, kLabelCount>;

// Marks the listed labels with 1 and leaves every other byte 0; each listed label must be below
// kLabelCount.
Mask maskOf(std::initializer_list<int> active) {
  Mask mask{};
  for (int k : active) mask[k] = 1;
  return mask;
}

// Entries nobody should touch: distinct, recognisable values.
NodeMessage untouchedNode() {
  NodeMessage message;
  // Each entry gets its own value (100 to 115), so a stray write, even of a plausible number,
  // shows up in the whole-array comparison.
  for (int k = 0; k < kLabelCount; ++k) message[k] = 100.0f + k;
  return message;
}

EdgeMessage untouchedEdge() {
  EdgeMessage message;
  // The same for edge messages, 1000 plus the pair index, kept apart from the node fillers.
  for (int i = 0; i < kPairCount; ++i) message[i] = 1000.0f + i;
  return message;
}

// The name field labels each generated test, through the lambda given to the instantiation.
struct SmoothnessCase {
  const char* name;
  int x, y;
  float expected;
};

class SmoothnessCost : public ::testing::TestWithParam<SmoothnessCase> {};

// Checks both argument orders, so an asymmetric cost fails here as well as in the full-table test.
TEST_P(SmoothnessCost, IsTheLabelDistanceCappedAtTen) {
  const SmoothnessCase t = GetParam();
  EXPECT_EQ(defaultSmoothness()(t.x, t.y), t.expected);
  EXPECT_EQ(defaultSmoothness()(t.y, t.x), t.expected) << "arguments swapped";
}

// Cost is the label distance up to a cap of 10: 0 and 7 give 7, 0 and 11 give 11 capped to 10, 15
// and 0 give 10.
INSTANTIATE_TEST_SUITE_P(Cases, SmoothnessCost,
                         ::testing::Values(SmoothnessCase{"EqualLabelsCostNothing", 3, 3, 0.0f},
                                           SmoothnessCase{"ZeroAndSevenCostSeven", 0, 7, 7.0f},
                                           SmoothnessCase{"NeighboursCostOne", 8, 9, 1.0f},
                                           SmoothnessCase{"ZeroAndTenCostTen", 0, 10, 10.0f},
                                           SmoothnessCase{"TwoAndTwelveCostTen", 2, 12, 10.0f},
                                           SmoothnessCase{"ZeroAndElevenCostTen", 0, 11, 10.0f},
                                           SmoothnessCase{"FifteenAndZeroCostTen", 15, 0, 10.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Walks all label pairs, checking symmetry and that the precomputed row(x) agrees entry by entry
// with the call operator; largest() must report the cap.
TEST(SmoothnessCostTable, IsSymmetricAndItsRowsHoldTheSameTerms) {
  for (int x = 0; x < kLabelCount; ++x)
    for (int y = 0; y < kLabelCount; ++y) {
      EXPECT_EQ(defaultSmoothness()(x, y), defaultSmoothness()(y, x)) << x << "," << y;
      EXPECT_EQ(defaultSmoothness().row(x)[y], defaultSmoothness()(x, y)) << x << "," << y;
    }
  EXPECT_EQ(defaultSmoothness().largest(), 10.0f);
}

struct ArgMinCase {
  const char* name;
  std::vector<float> values;
  std::vector<uint8_t> mask;
  int expected;
};

class MaskedArgMin : public ::testing::TestWithParam<ArgMinCase> {};

// The mask and values must be the same length, or the index passed on would read past one of them.
TEST_P(MaskedArgMin, ReturnsTheFirstActiveIndexOfTheSmallestFiniteValue) {
  const ArgMinCase t = GetParam();
  ASSERT_EQ(t.values.size(), t.mask.size());
  EXPECT_EQ(maskedArgMin(t.values.data(), t.mask.data(), static_cast<int>(t.values.size())),
            t.expected);
}

// NaN compares false with everything, so a plain less-than scan never selects it; the cases rely
// on that.
const float kNaN = std::nanf("");

// Ties go to the lower index (1 over 2); a mask byte of 255 counts as active just like 1; -1 means
// no usable entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskedArgMin,
    ::testing::Values(
        ArgMinCase{"AllActiveTieGoesToTheLowerIndex", {5, 2, 2, 9}, {1, 1, 1, 1}, 1},
        ArgMinCase{"InactiveMinimumIsSkipped", {5, 2, 2, 9}, {1, 0, 1, 1}, 2},
        ArgMinCase{"OnlyActiveEntryWinsOverSmallerInactiveOnes", {5, 2, 2, 9}, {0, 0, 0, 1}, 3},
        ArgMinCase{"NoActiveEntryGivesNone", {5, 2, 2, 9}, {0, 0, 0, 0}, -1},
        ArgMinCase{"NaNIsNeverChosen", {kNaN, 4, 3, kNaN}, {1, 1, 1, 1}, 2},
        ArgMinCase{"AllNaNGivesNone", {kNaN, kNaN}, {1, 1}, -1},
        ArgMinCase{"InfinityIsNeverChosen", {kInf, kInf, kInf}, {1, 1, 1}, -1},
        ArgMinCase{"LargestFiniteValueIsNotChosen", {kMaxFinite}, {1}, -1},
        ArgMinCase{"NegativeValuesCount", {0, -1, -0.5f, 3}, {1, 1, 1, 1}, 1},
        ArgMinCase{"AnyNonZeroMaskByteIsActive", {7, 6, 5}, {1, 0, 255}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The only minimum sits at the last of sixteen labels, so stopping the scan early would return a
// wrong index.
TEST(MaskedArgMin, ScansSixteenLabelsByDefault) {
  NodeMessage values;
  values.fill(10.0f);
  values[15] = 1.0f;
  const Mask all = maskOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  EXPECT_EQ(maskedArgMin(values.data(), all.data(), kLabelCount), 15);
}

// Active values 4, 6, 8 have mean 6; the differences -2, 0, 2 are halved to -1, 0, 1.
TEST(NormalizeNodeMessage, SubtractsTheActiveMeanAndHalves) {
  NodeMessage message = untouchedNode();
  message[2] = 4.0f;
  message[5] = 6.0f;
  message[11] = 8.0f;
  normalizeNodeMessage(message.data(), maskOf({2, 5, 11}).data(), kLabelCount);

  NodeMessage expected = untouchedNode();
  expected[2] = -1.0f;
  expected[5] = 0.0f;
  expected[11] = 1.0f;
  EXPECT_EQ(message, expected);
}

// A single active value is its own mean, so 7.5 minus 7.5 gives 0.
TEST(NormalizeNodeMessage, SingleActiveLabelBecomesZeroAndTheRestStay) {
  NodeMessage message = untouchedNode();
  message[9] = 7.5f;
  normalizeNodeMessage(message.data(), maskOf({9}).data(), kLabelCount);

  NodeMessage expected = untouchedNode();
  expected[9] = 0.0f;
  EXPECT_EQ(message, expected);
}

// With no active label the message comes back equal to its filler values.
TEST(NormalizeNodeMessage, NoActiveLabelChangesNothing) {
  NodeMessage message = untouchedNode();
  normalizeNodeMessage(message.data(), maskOf({}).data(), kLabelCount);
  EXPECT_EQ(message, untouchedNode());
}

// Active entries (2^24, 1, 1): the running sum, kept in single precision,
// stays 2^24, so the mean is 2^24 / 3 stored as 5592405.5. The differences
// 11184810.5 and -5592404.5 are stored (the first rounds to the even
// 11184810) and halved: (5592405, -2796202.25, -2796202.25). A sum kept in
// double precision would give (5592405, -2796202.5, -2796202.5); a mean kept
// in double precision, 5592405.33, would give 5592405.5 for the first entry.
const float kLargeThenOnes[3] = {16777216.0f, 1.0f, 1.0f};
const float kLargeThenOnesNormalised[3] = {5592405.0f, -2796202.25f, -2796202.25f};

// Places the three values at labels 4 to 6 so the single-precision result is checked away from
// index 0.
TEST(NormalizeNodeMessage, KeepsTheRunningSumAndTheMeanInSinglePrecision) {
  NodeMessage message = untouchedNode();
  for (int k = 0; k < 3; ++k) message[4 + k] = kLargeThenOnes[k];
  normalizeNodeMessage(message.data(), maskOf({4, 5, 6}).data(), kLabelCount);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(message[4 + k], kLargeThenOnesNormalised[k]) << k;
}

// A constant block equals its own mean, so every active cell becomes 0 and every cell outside the
// block keeps its filler.
TEST(NormalizeEdgeMessage, ConstantActiveBlockBecomesZeroAndTheRestStay) {
  const Mask rows = maskOf({1, 4, 9});
  const Mask columns = maskOf({0, 7, 15});
  EdgeMessage message = untouchedEdge();
  for (int x : {1, 4, 9})
    for (int y : {0, 7, 15}) message[16 * x + y] = 2.5f;
  normalizeEdgeMessage(message.data(), rows.data(), columns.data(), kLabelCount);

  EdgeMessage expected = untouchedEdge();
  for (int x : {1, 4, 9})
    for (int y : {0, 7, 15}) expected[16 * x + y] = 0.0f;
  EXPECT_EQ(message, expected);
}

// Block rows x = 1, 4 and columns y = 0, 7 hold (1, 3 / 5, 7): one mean, 4,
// over the whole block. A mean per row would give (-1, 1 / -1, 1), a mean
// per column (-1, -1 / 1, 1).
TEST(NormalizeEdgeMessage, TakesOneMeanOverTheWholeActiveBlock) {
  const Mask rows = maskOf({1, 4});
  const Mask columns = maskOf({0, 7});
  EdgeMessage message = untouchedEdge();
  message[16 * 1 + 0] = 1.0f;
  message[16 * 1 + 7] = 3.0f;
  message[16 * 4 + 0] = 5.0f;
  message[16 * 4 + 7] = 7.0f;
  normalizeEdgeMessage(message.data(), rows.data(), columns.data(), kLabelCount);

  EdgeMessage expected = untouchedEdge();
  expected[16 * 1 + 0] = -1.5f;
  expected[16 * 1 + 7] = -0.5f;
  expected[16 * 4 + 0] = 0.5f;
  expected[16 * 4 + 7] = 1.5f;
  EXPECT_EQ(message, expected);
}

// One active row and three active columns reproduce the node case, so the edge sum must take the
// same single-precision steps and give the same numbers.
TEST(NormalizeEdgeMessage, KeepsTheRunningSumAndTheMeanInSinglePrecision) {
  EdgeMessage message = untouchedEdge();
  const int columns[3] = {2, 8, 11};
  for (int i = 0; i < 3; ++i) message[16 * 3 + columns[i]] = kLargeThenOnes[i];
  normalizeEdgeMessage(message.data(), maskOf({3}).data(), maskOf({2, 8, 11}).data(), kLabelCount);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(message[16 * 3 + columns[i]], kLargeThenOnesNormalised[i]) << "column " << columns[i];
}

TEST(NormalizeEdgeMessage, RowMaskPicksTheFirstLabelOfThePair) {
  // Only x = 2, y = 5 is active: entry 16 * 2 + 5 = 37 becomes 0; entry
  // 16 * 5 + 2 = 82, the transposed pair, stays.
  EdgeMessage message = untouchedEdge();
  normalizeEdgeMessage(message.data(), maskOf({2}).data(), maskOf({5}).data(), kLabelCount);
  EdgeMessage expected = untouchedEdge();
  expected[37] = 0.0f;
  EXPECT_EQ(message, expected);
}

// If either mask is empty the active block has no cells, and the message must come back as it was
// in both orders.
TEST(NormalizeEdgeMessage, EmptyRowOrColumnMaskChangesNothing) {
  EdgeMessage message = untouchedEdge();
  normalizeEdgeMessage(message.data(), maskOf({}).data(), maskOf({1, 2}).data(), kLabelCount);
  EXPECT_EQ(message, untouchedEdge());
  normalizeEdgeMessage(message.data(), maskOf({3}).data(), maskOf({}).data(), kLabelCount);
  EXPECT_EQ(message, untouchedEdge());
}

}  // namespace
}  // namespace kestrel::detail
