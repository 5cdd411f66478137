// The accelerated kernels against the reference ones, bit for bit, for
// several label counts N, truncations T and weights W, under every kernel
// policy, on random inputs built to provoke ties: quarter values (many equal
// sums), large-magnitude values (sums that round to the same float) and
// values just above 2^24, where neighbouring double sums round to one float
// (collisions that the shortcuts of the pair search must notice and leave to
// a scan). The compact messages are handed over with every entry outside the
// candidate pairs set to NaN, so a kernel that used one would show it.
#include "hierarchical/accelerated_message_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/label_lists.h"
#include "core/smoothness.h"
#include "hierarchical/compact_fields.h"
#include "hierarchical/edge_message.h"
#include "hierarchical/node_message.h"
#include "tests/support/kernel_policies.h"
#include "tests/support/test_support.h"
#include "tests/support/label_list_of.h"

namespace kestrel::detail {
namespace {

using test_support::sameBits;
using test_support::operator<<;

enum class Values {
  kQuarters,
  kLargeMagnitudes,
  kRoundingCollisions,
  kWideSpread,
  kNearOverflow,
  kBowls
};
enum class Masks { kAllOn, kSingleLabel, kFourToEight, kAnyCount };

// The energy of a case: N labels, truncation T, weight W; trials per case
// (fewer for large N, whose reference kernels take long).
struct Energy {
  const char* name;
  int labels;
  int truncation;
  float weight;
  int trials;
};

struct Case {
  std::string name;
  Energy energy;
  Values values;
  Masks masks;
};

// Quarters in [-5, 5] (ties everywhere), or values near 3e7 whose sums with
// the small terms land on a float grid of spacing 2 (rounding collisions), or
// small quarters mixed with +-2^60, where even the double sums drop the small
// terms and so depend on the order of the additions, or small quarters mixed
// with values near the largest float and infinities, whose sums round to
// +-inf, land just below the largest float, or are NaN.
float randomValue(std::mt19937& rng, Values values) {
  if (values == Values::kQuarters) return 0.25f * std::uniform_int_distribution<int>(-20, 20)(rng);
  if (values == Values::kNearOverflow) {
    const float largest = std::numeric_limits<float>::max();
    const float near[] = {largest, -largest, 0.5f * largest, -0.5f * largest, 0.75f * largest,
                          std::numeric_limits<float>::infinity()};
    const int pick = std::uniform_int_distribution<int>(0, 11)(rng);
    if (pick < 6) return near[pick];
    return 0.25f * std::uniform_int_distribution<int>(-20, 20)(rng);
  }
  if (values == Values::kWideSpread) {
    const int pick = std::uniform_int_distribution<int>(0, 5)(rng);
    const float huge = 1152921504606846976.0f;  // 2^60
    if (pick == 0) return huge;
    if (pick == 1) return -huge;
    return 0.25f * std::uniform_int_distribution<int>(-20, 20)(rng);
  }
  if (values == Values::kRoundingCollisions) {
    // 2^24 plus a few quarters (floats of spacing 2 there), or small quarters
    // that move such a sum by less than one float step.
    const float quarter = 0.25f * std::uniform_int_distribution<int>(-6, 6)(rng);
    return std::uniform_int_distribution<int>(0, 2)(rng) == 0 ? quarter : 16777216.0f + quarter;
  }
  const float base = std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? 3.0e7f : -3.0e7f;
  return base + std::uniform_real_distribution<float>(-8.0f, 8.0f)(rng);
}

using Mask = std::vector<uint8_t>;
using Values32 = std::vector<float>;

Mask randomMask(std::mt19937& rng, Masks masks, int n) {
  Mask mask(n, 0);
  if (masks == Masks::kAllOn) {
    std::fill(mask.begin(), mask.end(), 1);
    return mask;
  }
  int count = 1;
  if (masks == Masks::kFourToEight) count = std::uniform_int_distribution<int>(4, 8)(rng);
  if (masks == Masks::kAnyCount) count = std::uniform_int_distribution<int>(1, n)(rng);
  count = std::min(count, n);
  while (count > 0) {
    const int k = std::uniform_int_distribution<int>(0, n - 1)(rng);
    if (mask[k] == 0) {
      mask[k] = 1;
      --count;
    }
  }
  return mask;
}

// `rows` rows of n values. Bowls: row r grows by half a unit per label away
// from a label near r (a vector's one row from a random label), plus a
// quarter or two of noise. Summed up, such inputs are low near one label and
// high far from it, as the costs and messages of real pairs are, so the
// kernels' bounds pass over whole blocks of candidates; the noise gives
// ties.
Values32 randomValues(std::mt19937& rng, Values kind, int n, int rows = 1) {
  Values32 values(static_cast<std::size_t>(n) * rows);
  if (kind != Values::kBowls) {
    for (float& v : values) v = randomValue(rng, kind);
    return values;
  }
  std::uniform_int_distribution<int> noise(-2, 2);
  const int shift = std::uniform_int_distribution<int>(0, n - 1)(rng);
  for (int r = 0; r < rows; ++r) {
    const int centre = rows == 1 ? shift : std::min(n - 1, r + noise(rng));
    for (int k = 0; k < n; ++k) {
      values[static_cast<std::size_t>(n) * r + k] =
          0.5f * static_cast<float>(std::abs(k - centre)) + 0.25f * static_cast<float>(noise(rng));
    }
  }
  return values;
}

// The compact form (stride S) of a full message of N labels: the candidate
// pairs of its anchor and other pixel, every other entry NaN.
Values32 compactOf(const Values32& full, const Mask& anchor, const Mask& other, int n, int stride) {
  Values32 compact(static_cast<std::size_t>(stride) * stride,
                   std::numeric_limits<float>::quiet_NaN());
  compactMessage(full.data(), anchor.data(), other.data(), n, stride, compact.data());
  return compact;
}

// The compact form (stride S) of a vector of N per-label values: the
// entries of the candidates of `mask` in order, NaN after them.
Values32 packedOf(const Values32& full, const Mask& mask, int stride) {
  Values32 packed(stride, std::numeric_limits<float>::quiet_NaN());
  for (int k = 0, i = 0; k < static_cast<int>(mask.size()); ++k) {
    if (mask[k] != 0) packed[i++] = full[k];
  }
  return packed;
}

// Writes the entries of a compact vector back at their labels.
void unpack(const Values32& packed, const Mask& mask, Values32& full) {
  for (int k = 0, i = 0; k < static_cast<int>(mask.size()); ++k) {
    if (mask[k] != 0) full[k] = packed[i++];
  }
}

// The stride of a call: the lists' largest count rounded up to a group of
// eight, on odd trials a group more (rows and columns past every count).
int strideFor(std::initializer_list<const Mask*> masks, int n, int trial) {
  int largest = 0;
  for (const Mask* m : masks) largest = std::max(largest, candidateCount(m->data(), n));
  return labelListStride(largest) + (trial % 2 == 1 ? 8 : 0);
}

// Fails unless both vectors hold the same bits; reports the first few
// entries that differ and how many do.
void expectSameBits(const Values32& actual, const Values32& expected, const std::string& context) {
  ASSERT_EQ(actual.size(), expected.size());
  int differing = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const ::testing::AssertionResult same = sameBits("actual", "expected", actual[i], expected[i]);
    if (same || ++differing > 3) continue;
    ADD_FAILURE() << context << ", entry " << i << ": " << same.message();
  }
  EXPECT_EQ(differing, 0) << context << ": entries whose bits differ";
}

class AcceleratedKernelTest : public testing::TestWithParam<Case> {};

// Odd trials give the cluster's opposite and side edges tables of their own
// (edge weights: W, W / 2 and W x 0.3), even ones one table for all three.
TEST_P(AcceleratedKernelTest, EdgeMessagesMatchTheReferenceKernelsBitForBit) {
  const Case c = GetParam();
  const int n = c.energy.labels;
  const SmoothnessTable smoothness(n, c.energy.truncation, c.energy.weight);
  const SmoothnessTable half(n, c.energy.truncation, 0.5f * c.energy.weight);
  const SmoothnessTable low(n, c.energy.truncation, static_cast<float>(0.3 * c.energy.weight));
  const ClusterSmoothness oneTable(smoothness), tablePerEdge(smoothness, half, low);
  std::mt19937 rng(1234 + static_cast<int>(c.masks) * 10 + static_cast<int>(c.values) + 100 * n);
  for (int trial = 0; trial < c.energy.trials; ++trial) {
    const Mask farA = randomMask(rng, c.masks, n), farB = randomMask(rng, c.masks, n);
    const Mask a = randomMask(rng, c.masks, n), b = randomMask(rng, c.masks, n);
    std::vector<Values32> vectors;  // into a' (2), into b' (2), corrections, costs
    for (int v = 0; v < 8; ++v) vectors.push_back(randomValues(rng, c.values, n));
    std::vector<Values32> tables;  // opposite, side A, side B
    for (int t = 0; t < 3; ++t) tables.push_back(randomValues(rng, c.values, n, n));
    const Values32 initial = randomValues(rng, Values::kQuarters, n, n);
    const int stride = strideFor({&farA, &farB, &a, &b}, n, trial);
    const PixelLabelList farAList = makeLabelList(farA.data(), n);
    const PixelLabelList farBList = makeLabelList(farB.data(), n);
    const PixelLabelList aList = makeLabelList(a.data(), n);
    const PixelLabelList bList = makeLabelList(b.data(), n);
    const EdgeLists lists{farAList.view(), farBList.view(), aList.view(), bList.view()};
    EdgeKernelScratch scratch(stride);
    const ClusterSmoothness& terms = trial % 2 == 0 ? oneTable : tablePerEdge;

    for (const MessageDirection direction :
         {MessageDirection::kDownRight, MessageDirection::kUpLeft}) {
      // a' and b' anchor the side edges for kDownRight, a and b for kUpLeft.
      const bool farAnchors = direction == MessageDirection::kDownRight;
      Values32 expected = initial;
      const auto inputs = [](const std::vector<Values32>& v, const float* opposite,
                             const float* sideA, const float* sideB, float* out) {
        return EdgeMessageInputs{v[0].data(), v[1].data(), v[2].data(), v[3].data(),
                                 v[4].data(), v[5].data(), opposite,    sideA,
                                 sideB,       v[6].data(), v[7].data(), out};
      };
      withDirection(direction, [&](auto d) {
        sendEdgeMessage<decltype(d)::value>(
            inputs(vectors, tables[0].data(), tables[1].data(), tables[2].data(), expected.data()),
            {farA.data(), farB.data(), a.data(), b.data()}, terms);
      });
      const Values32 opposite = compactOf(tables[0], farA, farB, n, stride);
      const Values32 sideA = farAnchors ? compactOf(tables[1], farA, a, n, stride)
                                        : compactOf(tables[1], a, farA, n, stride);
      const Values32 sideB = farAnchors ? compactOf(tables[2], farB, b, n, stride)
                                        : compactOf(tables[2], b, farB, n, stride);
      const Values32 compactInitial = compactOf(initial, a, b, n, stride);
      // The node messages and costs compact too: into a' and b', into a and
      // b, and the costs of a' and b', by the lists of those pixels.
      const Mask* owners[] = {&farA, &farA, &farB, &farB, &a, &b, &farA, &farB};
      std::vector<Values32> packed;
      for (int v = 0; v < 8; ++v) packed.push_back(packedOf(vectors[v], *owners[v], stride));
      forEachKernelPolicy([&](KernelPolicy policy) {
        Values32 out = compactInitial;
        withDirection(direction, [&](auto d) {
          sendEdgeMessageAccelerated<decltype(d)::value>(
              inputs(packed, opposite.data(), sideA.data(), sideB.data(), out.data()), lists,
              terms, scratch);
        });
        Values32 actual = initial;
        expandMessage(out.data(), a.data(), b.data(), n, stride, actual.data());
        expectSameBits(actual, expected,
                       std::string(kernelPolicyName(policy)) + ", " +
                           (farAnchors ? "kDownRight" : "kUpLeft") + ", trial " +
                           std::to_string(trial));
      });
    }
  }
}

TEST_P(AcceleratedKernelTest, NodeMessagesMatchTheReferenceKernelsBitForBit) {
  const Case c = GetParam();
  const int n = c.energy.labels;
  const SmoothnessTable smoothness(n, c.energy.truncation, c.energy.weight);
  std::mt19937 rng(99 + static_cast<int>(c.masks) * 10 + static_cast<int>(c.values) + 100 * n);
  for (int trial = 0; trial < 8 * c.energy.trials; ++trial) {
    const Mask sender = randomMask(rng, c.masks, n), receiver = randomMask(rng, c.masks, n);
    std::vector<Values32> vectors;  // cost, three incoming messages
    for (int v = 0; v < 4; ++v) vectors.push_back(randomValues(rng, c.values, n));
    const Values32 clusterA = randomValues(rng, c.values, n, n);
    const Values32 clusterB = randomValues(rng, c.values, n, n);
    const Values32 initial = randomValues(rng, Values::kQuarters, n);
    const int stride = strideFor({&sender, &receiver}, n, trial);
    const PixelLabelList senderList = makeLabelList(sender.data(), n);
    const PixelLabelList receiverList = makeLabelList(receiver.data(), n);
    for (const MessageDirection direction :
         {MessageDirection::kDownRight, MessageDirection::kUpLeft}) {
      // The sender anchors the edge for kDownRight, the receiver for kUpLeft.
      const bool senderAnchors = direction == MessageDirection::kDownRight;
      Values32 expected = initial;
      withDirection(direction, [&](auto d) {
        sendNodeMessage<decltype(d)::value>(
            {vectors[0].data(), vectors[1].data(), vectors[2].data(), vectors[3].data(),
             clusterA.data(), clusterB.data(), expected.data()},
            {sender.data(), receiver.data()}, smoothness);
      });
      const Mask& anchor = senderAnchors ? sender : receiver;
      const Mask& other = senderAnchors ? receiver : sender;
      const Values32 compactA = compactOf(clusterA, anchor, other, n, stride);
      const Values32 compactB = compactOf(clusterB, anchor, other, n, stride);
      // The cost of s and the messages into s by the sender's list, the
      // message into t by the receiver's.
      std::vector<Values32> packed;
      for (const Values32& v : vectors) packed.push_back(packedOf(v, sender, stride));
      forEachKernelPolicy([&](KernelPolicy policy) {
        Values32 out = packedOf(initial, receiver, stride);
        withDirection(direction, [&](auto d) {
          sendNodeMessageAccelerated<decltype(d)::value>(
              {packed[0].data(), packed[1].data(), packed[2].data(), packed[3].data(),
               compactA.data(), compactB.data(), out.data()},
              {senderList.view(), receiverList.view()}, smoothness, stride);
        });
        Values32 actual = initial;
        unpack(out, receiver, actual);
        expectSameBits(actual, expected,
                       std::string(kernelPolicyName(policy)) + ", " +
                           (senderAnchors ? "kDownRight" : "kUpLeft") + ", trial " +
                           std::to_string(trial));
      });
    }
  }
}

// Packed inputs of the compact pair search at stride S, from unpacked ones of
// N labels: pair table rows padded with 0 up to a group of eight columns, and
// zero rows up to a group of four; U and Z padded with +inf.
struct PackedSearch {
  int stride;
  Values32 pairs, u, z;

  PackedSearch(const Values32& fullPairs, const Values32& fullU, const Values32& fullZ,
               const LabelList& listA, const LabelList& listB, int n, int stride)
      : stride(stride),
        pairs(static_cast<std::size_t>(stride) * stride, 0.0f),
        u(stride, std::numeric_limits<float>::infinity()),
        z(stride, std::numeric_limits<float>::infinity()) {
    for (int i = 0; i < listA.count; ++i) {
      u[i] = fullU[listA.labels[i]];
      for (int j = 0; j < listB.count; ++j) {
        pairs[stride * i + j] = fullPairs[n * listA.labels[i] + listB.labels[j]];
      }
    }
    for (int j = 0; j < listB.count; ++j) z[j] = fullZ[listB.labels[j]];
  }
  CompactPairSearchInput input(const LabelList& listA, const LabelList& listB) const {
    return {pairs.data(), u.data(), z.data(), listA.count, listB.count, stride};
  }
};

// The compact pair search, from every starting pair, scanning every move and
// with the move shortcuts, against pairSearch on the unpacked vectors: same
// value, same final pair.
TEST_P(AcceleratedKernelTest, PairSearchMatchesFromEveryStartingPair) {
  const Case c = GetParam();
  const int n = c.energy.labels;
  std::mt19937 rng(7 + static_cast<int>(c.masks) * 10 + static_cast<int>(c.values) + 100 * n);
  for (int trial = 0; trial < std::max(1, c.energy.trials / 10); ++trial) {
    const Mask maskA = randomMask(rng, c.masks, n), maskB = randomMask(rng, c.masks, n);
    const Values32 pairs = randomValues(rng, c.values, n, n);
    const Values32 u = randomValues(rng, c.values, n), z = randomValues(rng, c.values, n);
    const PixelLabelList listA = makeLabelList(maskA.data(), n);
    const PixelLabelList listB = makeLabelList(maskB.data(), n);
    const PackedSearch packed(pairs, u, z, listA.view(), listB.view(), n,
                              strideFor({&maskA, &maskB}, n, trial));
    const CompactPairSearchInput scanning = packed.input(listA.view(), listB.view());
    CompactPairSearchInput withShortcuts = scanning, withBlocks = scanning;
    FarAMoveTable farAMoves, blockMoves;
    PairRowMinima pairRows, blockRows;
    prepareMoveShortcuts(withShortcuts, farAMoves, pairRows);
    // The shortcuts and the bounded scan along b' (on more than 16
    // candidates of b').
    float zBlocks[kMostScanBlocks];
    prepareMoveShortcuts(withBlocks, blockMoves, blockRows, zBlocks);
    // At most 32 starting pairs of each list (all of them for small lists).
    const int stepA = std::max(1, listA.count / 32), stepB = std::max(1, listB.count / 32);
    forEachKernelPolicy([&](KernelPolicy policy) {
      for (int i = 0; i < listA.count; i += stepA) {
        for (int j = 0; j < listB.count; j += stepB) {
          for (const CompactPairSearchInput* input :
               {&scanning, static_cast<const CompactPairSearchInput*>(&withShortcuts),
                static_cast<const CompactPairSearchInput*>(&withBlocks)}) {
            int d = listA.labels[i], f = listB.labels[j], di = i, fj = j;
            const float expected =
                pairSearch(pairs.data(), u.data(), z.data(), maskA.data(), maskB.data(), n, d, f);
            const float actual = compactPairSearch(*input, di, fj);
            const std::string how =
                std::string(kernelPolicyName(policy)) + ", " +
                (input == &scanning ? "scanning"
                                    : input == &withShortcuts ? "with shortcuts"
                                                              : "with shortcuts and blocks");
            ASSERT_PRED_FORMAT2(sameBits, actual, expected) << "trial " << trial << ", " << how;
            EXPECT_EQ(listA.labels[di], d) << how;
            EXPECT_EQ(listB.labels[fj], f) << how;
          }
        }
      }
    });
  }
}

const Energy kSystemEnergy{"N16", 16, 10, 1.0f, 300};
const Energy kOtherEnergies[] = {
    {"N2T1", 2, 1, 1.0f, 200},          {"N5T4W1_7", 5, 4, 1.7f, 200},
    {"N24T10W2", 24, 10, 2.0f, 60},     {"N37T1W0_3", 37, 1, 0.3f, 40},
    {"N37T36W1_7", 37, 36, 1.7f, 40},   {"N64T20W1_7", 64, 20, 1.7f, 8},
    {"N64T63W4", 64, 63, 4.0f, 8},      {"N256T10W1_7", 256, 10, 1.7f, 2},
    {"N256T255", 256, 255, 1.0f, 2},
};

std::vector<Case> allCases() {
  const char* valueNames[] = {"Quarters",   "LargeMagnitudes", "RoundingCollisions",
                              "WideSpread", "NearOverflow",    "Bowls"};
  const char* maskNames[] = {"AllLabels", "OneLabel", "FourToEightLabels", "AnyNumberOfLabels"};
  const auto add = [&](std::vector<Case>& cases, const Energy& e, Values v, Masks m) {
    cases.push_back({std::string(e.name) + valueNames[static_cast<int>(v)] +
                         maskNames[static_cast<int>(m)],
                     e, v, m});
  };
  std::vector<Case> cases;
  // The system's own energy: every kind of values and masks.
  for (Values v : {Values::kQuarters, Values::kLargeMagnitudes, Values::kRoundingCollisions,
                   Values::kWideSpread, Values::kNearOverflow})
    for (Masks m : {Masks::kAllOn, Masks::kSingleLabel, Masks::kFourToEight, Masks::kAnyCount})
      add(cases, kSystemEnergy, v, m);
  // Other energies: ties, collisions and overflow, on full and on random
  // candidate sets.
  for (const Energy& e : kOtherEnergies)
    for (Values v : {Values::kQuarters, Values::kRoundingCollisions, Values::kNearOverflow})
      for (Masks m : {Masks::kAllOn, Masks::kAnyCount}) add(cases, e, v, m);
  // Inputs shaped like those of real pairs, where the bounds pass over
  // blocks: the label counts of more than one block of candidates up to 64
  // (at 256 the reference kernels take long under the sanitizers, and the
  // other kinds of values pass over blocks there too).
  for (const Energy& e : kOtherEnergies)
    if (e.labels > 8 && e.labels <= 64)
      for (Masks m : {Masks::kAllOn, Masks::kAnyCount}) add(cases, e, Values::kBowls, m);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(RandomInputs, AcceleratedKernelTest, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Two candidates whose sums differ by less than half a float step at 2^24:
// both round to 2^24, so the scan keeps the first, although the second has
// the smaller double sum. The shortcuts must see the collision and scan.
struct CollisionCase {
  const char* name;
  float u[2], z[2];  // at the candidates of a' and of b'
  float pairs[4];    // P at (first, first), (first, second), ...
};

TEST(PairSearchShortcutTest, LeavesRoundingCollisionsToTheScan) {
  const float top = 16777216.0f;  // 2^24
  const CollisionCase cases[] = {
      {"along a'", {1.0f, 0.5f}, {top, top + 64.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
      {"along b'", {0.0f, 64.0f}, {0.5f, 0.25f}, {top, top, top, top}},
  };
  constexpr int n = 16;
  const int labelA[2] = {3, 9}, labelB[2] = {4, 11};
  for (const CollisionCase& c : cases) {
    Mask maskA(n, 0), maskB(n, 0);
    Values32 u(n, 0.0f), z(n, 0.0f), pairs(n * n, 0.0f);
    for (int i = 0; i < 2; ++i) {
      maskA[labelA[i]] = maskB[labelB[i]] = 1;
      u[labelA[i]] = c.u[i];
      z[labelB[i]] = c.z[i];
      for (int j = 0; j < 2; ++j) pairs[n * labelA[i] + labelB[j]] = c.pairs[2 * i + j];
    }
    const PixelLabelList listA = makeLabelList(maskA.data(), n);
    const PixelLabelList listB = makeLabelList(maskB.data(), n);
    const PackedSearch packed(pairs, u, z, listA.view(), listB.view(), n, 8);
    CompactPairSearchInput input = packed.input(listA.view(), listB.view());
    FarAMoveTable farAMoves;
    PairRowMinima pairRows;
    prepareMoveShortcuts(input, farAMoves, pairRows);
    forEachKernelPolicy([&](KernelPolicy policy) {
      for (int start = 0; start < 4; ++start) {
        int d = labelA[start / 2], f = labelB[start % 2], di = start / 2, fj = start % 2;
        const float expected =
            pairSearch(pairs.data(), u.data(), z.data(), maskA.data(), maskB.data(), n, d, f);
        const float actual = compactPairSearch(input, di, fj);
        const std::string label = std::string(c.name) + ", " + kernelPolicyName(policy);
        EXPECT_PRED_FORMAT2(sameBits, actual, expected) << label;
        EXPECT_EQ(labelA[di], d) << label << ", start " << start;
        EXPECT_EQ(labelB[fj], f) << label << ", start " << start;
      }
    });
  }
}

TEST(LabelListTest, ListsTheNonZeroMaskBytesInAscendingOrderWithZerosAfterThem) {
  uint8_t mask[40] = {};
  for (int k : {1, 4, 14, 15, 39}) mask[k] = k == 4 ? 2 : 1;
  const PixelLabelList list = makeLabelList(mask, 40);
  ASSERT_EQ(list.count, 5);
  EXPECT_EQ(std::string(list.labels, list.labels + 8), std::string({1, 4, 14, 15, 39, 0, 0, 0}));

  // A level's lists at the stride of its largest count, each padded with zeros.
  LabelMask levelMask = createPixelArray<uint8_t>(1, 2, 40);
  std::memcpy(levelMask.at(0, 1), mask, 40);
  for (int k = 0; k < 9; ++k) levelMask(0, 0, 3 * k) = 1;  // nine candidates
  const LabelListField lists(levelMask);
  EXPECT_EQ(lists.stride(), 16);
  const LabelList first = lists.at(0, 0), second = lists.at(0, 1);
  ASSERT_EQ(first.count, 9);
  EXPECT_EQ(std::string(first.labels, first.labels + 16),
            std::string({0, 3, 6, 9, 12, 15, 18, 21, 24, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(second.labels, first.labels + 16);
  EXPECT_EQ(std::string(second.labels, second.labels + 8),
            std::string({1, 4, 14, 15, 39, 0, 0, 0}));
}

}  // namespace
}  // namespace kestrel::detail
