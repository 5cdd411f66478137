// The accelerated kernels against the reference ones, bit for bit, on
// random inputs built to provoke ties: quarter values (many equal sums),
// large-magnitude values (sums that round to the same float) and values just
// above 2^24, where neighbouring double sums round to one float (collisions
// that the shortcuts of the pair search must notice and leave to a scan).
#include "hierarchical/accelerated_message_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <string>

#include "hierarchical/compact_edge_fields.h"
#include "hierarchical/edge_message.h"
#include "core/message_ops.h"
#include "hierarchical/node_message.h"
#include "tests/hierarchical/message_tables.h"
#include "tests/support/kernel_policies.h"

namespace kestrel::detail {
namespace {

using tables::expectSameBits;
using tables::Mask;
using tables::sameBits;
using tables::Table;
using tables::Vector;

enum class Values { kQuarters, kLargeMagnitudes, kRoundingCollisions, kWideSpread, kNearOverflow };
enum class Masks { kAllOn, kSingleLabel, kFourToEight, kAnyCount };
enum class Moves { kScalar, kAvx2 };

struct Case {
  Values values;
  Masks masks;
  Moves moves;
};

std::string caseName(const testing::TestParamInfo<Case>& info) {
  const char* values[] = {"Quarters", "LargeMagnitudes", "RoundingCollisions", "WideSpread",
                          "NearOverflow"};
  const char* masks[] = {"AllLabels", "OneLabel", "FourToEightLabels", "AnyNumberOfLabels"};
  const char* moves[] = {"Scalar", "Avx2"};
  return std::string(values[static_cast<int>(info.param.values)]) +
         masks[static_cast<int>(info.param.masks)] + moves[static_cast<int>(info.param.moves)];
}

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

Mask randomMask(std::mt19937& rng, Masks masks) {
  Mask mask{};
  if (masks == Masks::kAllOn) {
    mask.fill(1);
    return mask;
  }
  int count = 1;
  if (masks == Masks::kFourToEight) count = std::uniform_int_distribution<int>(4, 8)(rng);
  if (masks == Masks::kAnyCount) count = std::uniform_int_distribution<int>(1, kLabelCount)(rng);
  while (count > 0) {
    const int k = std::uniform_int_distribution<int>(0, kLabelCount - 1)(rng);
    if (mask[k] == 0) {
      mask[k] = 1;
      --count;
    }
  }
  return mask;
}

template <std::size_t N>
void fill(std::array<float, N>& values, std::mt19937& rng, Values kind) {
  for (float& v : values) v = randomValue(rng, kind);
}

// The accelerated kernels take edge messages in the compact layout: the
// rows of the anchor's candidates, in list order.
Table compactRows(const Table& full, const Mask& anchor) {
  Table compact{};
  compactMessageRows(full.data(), anchor.data(), compact.data());
  return compact;
}
// The rows of a compact message written back over a full one.
Table expandRows(const Table& compact, const Mask& anchor, Table full) {
  expandMessageRows(compact.data(), anchor.data(), full.data());
  return full;
}

class AcceleratedKernelTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (GetParam().moves == Moves::kAvx2 && runnableKernelPolicies().size() < 2) {
      GTEST_SKIP() << "no AVX2 kernels in this build or CPU";
    }
    forceScalarKernels(GetParam().moves == Moves::kScalar);
  }
  void TearDown() override { forceScalarKernels(false); }
};

constexpr int kTrials = 300;

TEST_P(AcceleratedKernelTest, EdgeMessagesMatchTheReferenceKernelsBitForBit) {
  const Case c = GetParam();
  std::mt19937 rng(1234 + static_cast<int>(c.masks) * 10 + static_cast<int>(c.values));
  using Reference = decltype(&sendEdgeMessage<MessageDirection::kDownRight>);
  using Accelerated = decltype(&sendEdgeMessageAccelerated<MessageDirection::kDownRight>);
  struct Kernels {
    Reference reference;
    Accelerated accelerated;
    bool farAnchorsSides;  // a' and b' anchor the side edges (else a and b)
  };
  const Kernels kernels[] = {{sendEdgeMessage<MessageDirection::kDownRight>,
                              sendEdgeMessageAccelerated<MessageDirection::kDownRight>, true},
                             {sendEdgeMessage<MessageDirection::kUpLeft>,
                              sendEdgeMessageAccelerated<MessageDirection::kUpLeft>, false}};
  for (int trial = 0; trial < kTrials; ++trial) {
    Mask farA = randomMask(rng, c.masks), farB = randomMask(rng, c.masks);
    Mask a = randomMask(rng, c.masks), b = randomMask(rng, c.masks);
    std::array<Vector, 8> vectors;  // into a' (2), into b' (2), corrections, costs
    for (Vector& v : vectors) fill(v, rng, c.values);
    std::array<Table, 3> tables;  // opposite, side A, side B
    for (Table& t : tables) fill(t, rng, c.values);
    Table initial;
    fill(initial, rng, Values::kQuarters);
    const LabelList farAList = makeLabelList(farA.data()), farBList = makeLabelList(farB.data());
    const LabelList aList = makeLabelList(a.data()), bList = makeLabelList(b.data());

    for (const auto& [reference, accelerated, farAnchorsSides] : kernels) {
      Table expected = initial;
      reference({vectors[0].data(), vectors[1].data(), vectors[2].data(), vectors[3].data(),
                 vectors[4].data(), vectors[5].data(), tables[0].data(), tables[1].data(),
                 tables[2].data(), vectors[6].data(), vectors[7].data(), expected.data()},
                {farA.data(), farB.data(), a.data(), b.data()}, defaultSmoothness());
      const Table opposite = compactRows(tables[0], farA);
      const Table sideA = compactRows(tables[1], farAnchorsSides ? farA : a);
      const Table sideB = compactRows(tables[2], farAnchorsSides ? farB : b);
      Table actual = compactRows(initial, a);
      accelerated({vectors[0].data(), vectors[1].data(), vectors[2].data(), vectors[3].data(),
                   vectors[4].data(), vectors[5].data(), opposite.data(), sideA.data(),
                   sideB.data(), vectors[6].data(), vectors[7].data(), actual.data()},
                  {&farAList, &farBList, &aList, &bList});
      expectSameBits(expandRows(actual, a, initial), expected, "trial " + std::to_string(trial));
    }
  }
}

TEST_P(AcceleratedKernelTest, NodeMessagesMatchTheReferenceKernelsBitForBit) {
  const Case c = GetParam();
  std::mt19937 rng(99 + static_cast<int>(c.masks) * 10 + static_cast<int>(c.values));
  using Reference = decltype(&sendNodeMessage<MessageDirection::kDownRight>);
  using Accelerated = decltype(&sendNodeMessageAccelerated<MessageDirection::kDownRight>);
  struct Kernels {
    Reference reference;
    Accelerated accelerated;
    bool senderAnchors;  // the sender anchors the edge (else the receiver)
  };
  const Kernels kernels[] = {{sendNodeMessage<MessageDirection::kDownRight>,
                              sendNodeMessageAccelerated<MessageDirection::kDownRight>, true},
                             {sendNodeMessage<MessageDirection::kUpLeft>,
                              sendNodeMessageAccelerated<MessageDirection::kUpLeft>, false}};
  for (int trial = 0; trial < kTrials; ++trial) {
    Mask sender = randomMask(rng, c.masks), receiver = randomMask(rng, c.masks);
    std::array<Vector, 4> vectors;  // cost, three incoming messages
    for (Vector& v : vectors) fill(v, rng, c.values);
    Table clusterA, clusterB;
    fill(clusterA, rng, c.values);
    fill(clusterB, rng, c.values);
    Vector initial;
    fill(initial, rng, Values::kQuarters);
    const LabelList senderList = makeLabelList(sender.data());
    const LabelList receiverList = makeLabelList(receiver.data());
    for (const auto& [reference, accelerated, senderAnchors] : kernels) {
      Vector expected = initial, actual = initial;
      reference({vectors[0].data(), vectors[1].data(), vectors[2].data(), vectors[3].data(),
                 clusterA.data(), clusterB.data(), expected.data()},
                {sender.data(), receiver.data()}, defaultSmoothness());
      const Mask& anchor = senderAnchors ? sender : receiver;
      const Table compactA = compactRows(clusterA, anchor);
      const Table compactB = compactRows(clusterB, anchor);
      accelerated({vectors[0].data(), vectors[1].data(), vectors[2].data(), vectors[3].data(),
                   compactA.data(), compactB.data(), actual.data()},
                  {&senderList, &receiverList});
      expectSameBits(actual, expected, "trial " + std::to_string(trial));
    }
  }
}

// The compact pair search, from every starting pair, scanning every move and
// with the move shortcuts, against pairSearch on the unpacked vectors: same
// value, same final pair.
TEST_P(AcceleratedKernelTest, PairSearchMatchesFromEveryStartingPair) {
  const Case c = GetParam();
  std::mt19937 rng(7 + static_cast<int>(c.masks) * 10 + static_cast<int>(c.values));
  for (int trial = 0; trial < kTrials / 10; ++trial) {
    const Mask maskA = randomMask(rng, c.masks), maskB = randomMask(rng, c.masks);
    Table pairs;
    Vector u, z;
    fill(pairs, rng, c.values);
    fill(u, rng, c.values);
    fill(z, rng, c.values);
    const LabelList listA = makeLabelList(maskA.data()), listB = makeLabelList(maskB.data());
    alignas(32) float packedPairs[kPairCount];
    alignas(32) float packedU[kLabelCount], packedZ[kLabelCount];
    for (int i = 0; i < kLabelCount; ++i) {
      packedU[i] = i < listA.count ? u[listA.labels[i]] : std::numeric_limits<float>::infinity();
      packedZ[i] = i < listB.count ? z[listB.labels[i]] : std::numeric_limits<float>::infinity();
      for (int j = 0; j < kLabelCount; ++j) {
        const bool active = i < listA.count && j < listB.count;
        packedPairs[16 * i + j] = active ? pairs[16 * listA.labels[i] + listB.labels[j]] : 0.0f;
      }
    }
    const CompactPairSearchInput scanning{packedPairs, packedU, packedZ, listA.count,
                                          listB.count};
    CompactPairSearchInput withShortcuts = scanning;
    FarAMoveTable farAMoves;
    PairRowMinima pairRows;
    prepareMoveShortcuts(withShortcuts, farAMoves, pairRows);
    for (int i = 0; i < listA.count; ++i) {
      for (int j = 0; j < listB.count; ++j) {
        for (const CompactPairSearchInput* input :
             {&scanning, static_cast<const CompactPairSearchInput*>(&withShortcuts)}) {
          int d = listA.labels[i], f = listB.labels[j], di = i, fj = j;
          const float expected =
              pairSearch(pairs.data(), u.data(), z.data(), maskA.data(), maskB.data(), 16, d, f);
          const float actual = compactPairSearch(*input, di, fj);
          const char* how = input == &scanning ? "scanning" : "with shortcuts";
          ASSERT_PRED_FORMAT2(sameBits, actual, expected) << "trial " << trial << ", " << how;
          EXPECT_EQ(listA.labels[di], d) << how;
          EXPECT_EQ(listB.labels[fj], f) << how;
        }
      }
    }
  }
}

// Two candidates whose sums differ by less than half a float step at 2^24:
// both round to 2^24, so the scan keeps the first, although the second has
// the smaller double sum. The shortcuts must see the collision and scan.
struct CollisionCase {
  const char* name;
  std::array<float, 2> u, z;   // at the candidates of a' and of b'
  std::array<float, 4> pairs;  // P at (first, first), (first, second), ...
};

TEST(PairSearchShortcutTest, LeavesRoundingCollisionsToTheScan) {
  const float top = 16777216.0f;  // 2^24
  const CollisionCase cases[] = {
      {"along a'", {1.0f, 0.5f}, {top, top + 64.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
      {"along b'", {0.0f, 64.0f}, {0.5f, 0.25f}, {top, top, top, top}},
  };
  const int labelA[2] = {3, 9}, labelB[2] = {4, 11};
  for (const CollisionCase& c : cases) {
    Mask maskA{}, maskB{};
    Vector u{}, z{};
    Table pairs{};
    alignas(32) float packedPairs[kPairCount] = {};
    alignas(32) float packedU[kLabelCount], packedZ[kLabelCount];
    std::fill(packedU, packedU + kLabelCount, std::numeric_limits<float>::infinity());
    std::fill(packedZ, packedZ + kLabelCount, std::numeric_limits<float>::infinity());
    for (int i = 0; i < 2; ++i) {
      maskA[labelA[i]] = maskB[labelB[i]] = 1;
      u[labelA[i]] = packedU[i] = c.u[i];
      z[labelB[i]] = packedZ[i] = c.z[i];
      for (int j = 0; j < 2; ++j) {
        pairs[16 * labelA[i] + labelB[j]] = c.pairs[2 * i + j];
        packedPairs[16 * i + j] = c.pairs[2 * i + j];
      }
    }
    CompactPairSearchInput input{packedPairs, packedU, packedZ, 2, 2};
    FarAMoveTable farAMoves;
    PairRowMinima pairRows;
    prepareMoveShortcuts(input, farAMoves, pairRows);
    forEachKernelPolicy([&](KernelPolicy policy) {
      for (int start = 0; start < 4; ++start) {
        int d = labelA[start / 2], f = labelB[start % 2], di = start / 2, fj = start % 2;
        const float expected =
            pairSearch(pairs.data(), u.data(), z.data(), maskA.data(), maskB.data(), 16, d, f);
        const float actual = compactPairSearch(input, di, fj);
        const std::string label = std::string(c.name) + ", " + kernelPolicyName(policy);
        EXPECT_PRED_FORMAT2(sameBits, actual, expected) << label;
        EXPECT_EQ(labelA[di], d) << label << ", start " << start;
        EXPECT_EQ(labelB[fj], f) << label << ", start " << start;
      }
    });
  }
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (Values v : {Values::kQuarters, Values::kLargeMagnitudes, Values::kRoundingCollisions,
                   Values::kWideSpread, Values::kNearOverflow})
    for (Masks m : {Masks::kAllOn, Masks::kSingleLabel, Masks::kFourToEight, Masks::kAnyCount})
      for (Moves s : {Moves::kScalar, Moves::kAvx2}) cases.push_back({v, m, s});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(RandomInputs, AcceleratedKernelTest, testing::ValuesIn(allCases()), caseName);

TEST(LabelListTest, ListsTheNonZeroMaskBytesInAscendingOrder) {
  const uint8_t mask[kLabelCount] = {0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
  const LabelList list = makeLabelList(mask);
  ASSERT_EQ(list.count, 4);
  EXPECT_EQ(std::string(list.labels, list.labels + 4), std::string({1, 4, 14, 15}));
}

}  // namespace
}  // namespace kestrel::detail
