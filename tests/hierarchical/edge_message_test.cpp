// Cluster-to-edge kernels and the pair search.
#include "hierarchical/edge_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "core/message_ops.h"
#include "tests/hierarchical/message_tables.h"
#include "tests/support/system_energy.h"

namespace kestrel::detail {
namespace {

using namespace kestrel::detail::tables;

using EdgeKernel = void (*)(const EdgeMessageInputs&, const EdgeCandidates<const uint8_t*>&,
                           const ClusterSmoothness&);

struct KernelCase {
  std::string name;
  EdgeKernel kernel;
  bool farPixelsAnchorSideEdges;  // side entry for (x, x') at 16x' + x, else 16x + x'
};

const KernelCase kKernels[] = {
    {"DownRight", sendEdgeMessage<MessageDirection::kDownRight>, true},
    {"UpLeft", sendEdgeMessage<MessageDirection::kUpLeft>, false},
};

int sideEntry(const KernelCase& c, int near, int far) {
  return c.farPixelsAnchorSideEdges ? 16 * far + near : 16 * near + far;
}

using test_support::smoothness;

// Inputs of one cluster-to-edge message.
struct EdgeInputs {
  Mask maskFarA{}, maskFarB{}, maskA{}, maskB{};
  Vector intoFarA1{}, intoFarA2{}, intoFarB1{}, intoFarB2{}, correctionA{}, correctionB{};
  Table opposite{}, sideA{}, sideB{};
  Vector costFarA{}, costFarB{};
  // The terms of the opposite edge {a', b'} and the side edges {a, a'} and
  // {b, b'}.
  const SmoothnessTable* termsOpposite = &defaultSmoothness();
  const SmoothnessTable* termsA = &defaultSmoothness();
  const SmoothnessTable* termsB = &defaultSmoothness();

  void send(EdgeKernel kernel, float* out) const {
    kernel({intoFarA1.data(), intoFarA2.data(), intoFarB1.data(), intoFarB2.data(),
            correctionA.data(), correctionB.data(), opposite.data(), sideA.data(), sideB.data(),
            costFarA.data(), costFarB.data(), out},
           {maskFarA.data(), maskFarB.data(), maskA.data(), maskB.data()},
           {*termsOpposite, *termsA, *termsB});
  }

  // The exact entry before normalisation, as a double:
  //   min over active (x', y') of U[x'] + opposite + So(x', y') + Z[y']
  //   - correctionA[x] - correctionB[y],
  // with the terms Sa(x, x') in U and Sb(y, y') in Z.
  // Exact only for inputs whose sums are exact (multiples of 1/4 here).
  double exactEntry(const KernelCase& c, int x, int y) const {
    double lowest = std::numeric_limits<double>::infinity();
    for (int xf = 0; xf < kLabels; ++xf) {
      if (maskFarA[xf] == 0) continue;
      const double u = static_cast<double>((*termsA)(x, xf)) + costFarA[xf] + intoFarA1[xf] +
                       intoFarA2[xf] + sideA[sideEntry(c, x, xf)];
      for (int yf = 0; yf < kLabels; ++yf) {
        if (maskFarB[yf] == 0) continue;
        const double z = static_cast<double>((*termsB)(y, yf)) + costFarB[yf] + intoFarB1[yf] +
                         intoFarB2[yf] + sideB[sideEntry(c, y, yf)];
        lowest = std::min(lowest, u + opposite[16 * xf + yf] + (*termsOpposite)(xf, yf) + z);
      }
    }
    return lowest - correctionA[x] - correctionB[y];
  }

  // out filled with `initial`, active entries replaced by the exact entries,
  // then normalised.
  Table exactMessage(const KernelCase& c, float initial) const {
    Table out;
    out.fill(initial);
    for (int x = 0; x < kLabels; ++x)
      for (int y = 0; y < kLabels; ++y)
        if (maskA[x] != 0 && maskB[y] != 0)
          out[16 * x + y] = static_cast<float>(exactEntry(c, x, y));
    normalizeEdgeMessage(out.data(), maskA.data(), maskB.data(), kLabelCount);
    return out;
  }
};

// Multiples of 1/4, so that every sum is exact in single precision.
EdgeInputs randomQuarterInputs(std::mt19937& rng) {
  EdgeInputs in;
  for (int k = 0; k < kLabels; ++k) {
    for (Vector* v : {&in.intoFarA1, &in.intoFarA2, &in.intoFarB1, &in.intoFarB2, &in.correctionA,
                      &in.correctionB})
      (*v)[k] = quarter(rng, -5, 5);
    in.costFarA[k] = quarter(rng, 0, 26);
    in.costFarB[k] = quarter(rng, 0, 26);
  }
  for (int i = 0; i < kPairs; ++i) {
    in.opposite[i] = quarter(rng, -5, 5);
    in.sideA[i] = quarter(rng, -5, 5);
    in.sideB[i] = quarter(rng, -5, 5);
  }
  in.maskFarA.fill(1);
  in.maskFarB.fill(1);
  in.maskA.fill(1);
  in.maskB.fill(1);
  return in;
}

class EdgeMessageKernelTest : public testing::TestWithParam<KernelCase> {};

TEST_P(EdgeMessageKernelTest, KeepsInactiveEntriesAndNeverReadsInactiveLabels) {
  const KernelCase& c = GetParam();
  std::mt19937 rng(21);
  EdgeInputs in = randomQuarterInputs(rng);
  in.maskA = maskOf("0110000100100100");
  in.maskB = maskOf("1000110000000011");
  in.maskFarA = maskOf("0011001000011000");
  in.maskFarB = maskOf("0100000110100000");
  const float sentinel = 777.0f;

  Table clean;
  clean.fill(sentinel);
  in.send(c.kernel, clean.data());

  // Everything that belongs to an inactive label of a, b, a' or b' becomes
  // NaN; a read of any of it would show in the active entries.
  EdgeInputs poisoned = in;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int k = 0; k < kLabels; ++k) {
    if (in.maskFarA[k] == 0)
      poisoned.costFarA[k] = poisoned.intoFarA1[k] = poisoned.intoFarA2[k] = nan;
    if (in.maskFarB[k] == 0)
      poisoned.costFarB[k] = poisoned.intoFarB1[k] = poisoned.intoFarB2[k] = nan;
    if (in.maskA[k] == 0) poisoned.correctionA[k] = nan;
    if (in.maskB[k] == 0) poisoned.correctionB[k] = nan;
    for (int j = 0; j < kLabels; ++j) {
      if (in.maskFarA[k] == 0 || in.maskFarB[j] == 0) poisoned.opposite[16 * k + j] = nan;
      if (in.maskA[k] == 0 || in.maskFarA[j] == 0) poisoned.sideA[sideEntry(c, k, j)] = nan;
      if (in.maskB[k] == 0 || in.maskFarB[j] == 0) poisoned.sideB[sideEntry(c, k, j)] = nan;
    }
  }
  Table withPoison;
  withPoison.fill(sentinel);
  poisoned.send(c.kernel, withPoison.data());

  for (int x = 0; x < kLabels; ++x) {
    for (int y = 0; y < kLabels; ++y) {
      const int i = 16 * x + y;
      SCOPED_TRACE("entry (" + std::to_string(x) + ", " + std::to_string(y) + ")");
      if (in.maskA[x] != 0 && in.maskB[y] != 0) {
        EXPECT_NE(clean[i], sentinel);
        EXPECT_EQ(withPoison[i], clean[i]);
      } else {
        EXPECT_EQ(clean[i], sentinel);
        EXPECT_EQ(withPoison[i], sentinel);
      }
    }
  }
}

// A single candidate pair leaves the search nothing to approximate.
TEST_P(EdgeMessageKernelTest, SingleLabelAtBothFarPixelsGivesExactEntries) {
  const KernelCase& c = GetParam();
  const int pairs[][2] = {{0, 0}, {3, 14}, {15, 2}, {7, 7}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE("a' label " + std::to_string(pair[0]) + ", b' label " + std::to_string(pair[1]));
    std::mt19937 rng(31 + pair[0] * 16 + pair[1]);
    EdgeInputs in = randomQuarterInputs(rng);
    in.maskFarA.fill(0);
    in.maskFarB.fill(0);
    in.maskFarA[pair[0]] = 1;
    in.maskFarB[pair[1]] = 1;
    in.maskB = maskOf("1111011111101111");

    Table out;
    out.fill(-2.0f);
    in.send(c.kernel, out.data());
    expectSameBits(out, in.exactMessage(c, -2.0f));
  }
}

// When the pair part is one constant, every move reaches the exact minimum.
TEST_P(EdgeMessageKernelTest, ConstantPairTableGivesExactMinimaEverywhere) {
  const KernelCase& c = GetParam();
  const char* farMasks[][2] = {
      {"1111111111111111", "1111111111111111"},
      {"0100110001000011", "1010000011100100"},
  };
  for (const auto& masks : farMasks) {
    SCOPED_TRACE(std::string("far masks ") + masks[0] + " " + masks[1]);
    std::mt19937 rng(41);
    EdgeInputs in = randomQuarterInputs(rng);
    in.maskFarA = maskOf(masks[0]);
    in.maskFarB = maskOf(masks[1]);
    for (int xf = 0; xf < kLabels; ++xf)
      for (int yf = 0; yf < kLabels; ++yf)
        in.opposite[16 * xf + yf] = 3.5f - smoothness(xf, yf);

    Table out{};
    in.send(c.kernel, out.data());
    expectSameBits(out, in.exactMessage(c, 0.0f));
  }
}

// Edge weights: the opposite edge and the two side edges each add the term
// of their own table (weights 2, 1/2 and 1/4 here, so sums of quarters stay
// exact), read where the kernel's direction reads that edge. Checked where
// the search is exact: one candidate pair, and a constant pair part.
TEST_P(EdgeMessageKernelTest, EachEdgeOfTheClusterAddsTheTermOfItsOwnTable) {
  const KernelCase& c = GetParam();
  const SmoothnessTable opposite(kLabels, 10, 2.0f), sideA(kLabels, 6, 0.5f),
      sideB(kLabels, 10, 0.25f);
  for (const bool singlePair : {true, false}) {
    SCOPED_TRACE(singlePair ? "one candidate pair" : "constant pair part");
    std::mt19937 rng(singlePair ? 51 : 52);
    EdgeInputs in = randomQuarterInputs(rng);
    in.termsOpposite = &opposite;
    in.termsA = &sideA;
    in.termsB = &sideB;
    if (singlePair) {
      in.maskFarA = maskOf("0001000000000000");
      in.maskFarB = maskOf("0000000000001000");
    } else {
      for (int xf = 0; xf < kLabels; ++xf)
        for (int yf = 0; yf < kLabels; ++yf)
          in.opposite[16 * xf + yf] = 3.5f - opposite(xf, yf);
    }
    Table out;
    out.fill(-2.0f);
    in.send(c.kernel, out.data());
    expectSameBits(out, in.exactMessage(c, -2.0f));
  }
}

INSTANTIATE_TEST_SUITE_P(BothKernels, EdgeMessageKernelTest, testing::ValuesIn(kKernels),
                         [](const testing::TestParamInfo<KernelCase>& info) {
                           return info.param.name;
                         });

EdgeInputs randomInputs(std::mt19937& rng) {
  std::uniform_real_distribution<float> cost(0.0f, 26.1f), message(-5.0f, 5.0f);
  std::bernoulli_distribution active(0.5);
  EdgeInputs in;
  for (int k = 0; k < kLabels; ++k) {
    for (Vector* v : {&in.intoFarA1, &in.intoFarA2, &in.intoFarB1, &in.intoFarB2, &in.correctionA,
                      &in.correctionB})
      (*v)[k] = message(rng);
    in.costFarA[k] = cost(rng);
    in.costFarB[k] = cost(rng);
    for (Mask* m : {&in.maskFarA, &in.maskFarB, &in.maskA, &in.maskB}) (*m)[k] = active(rng);
  }
  for (Mask* m : {&in.maskFarA, &in.maskFarB, &in.maskA, &in.maskB}) (*m)[9] = 1;
  for (int i = 0; i < kPairs; ++i) {
    in.opposite[i] = message(rng);
    in.sideA[i] = message(rng);
    in.sideB[i] = message(rng);
  }
  return in;
}

TEST(EdgeMessageConventionTest, BothKernelsAgreeOnSymmetricSideTables) {
  std::mt19937 rng(51);
  for (int trial = 0; trial < 30; ++trial) {
    EdgeInputs in = randomInputs(rng);
    for (int x = 0; x < kLabels; ++x) {
      for (int y = 0; y < x; ++y) {
        in.sideA[16 * y + x] = in.sideA[16 * x + y];
        in.sideB[16 * y + x] = in.sideB[16 * x + y];
      }
    }
    Table downRight{}, upLeft{};
    in.send(sendEdgeMessage<MessageDirection::kDownRight>, downRight.data());
    in.send(sendEdgeMessage<MessageDirection::kUpLeft>, upLeft.data());
    expectSameBits(upLeft, downRight);
  }
}

TEST(EdgeMessageConventionTest, UpLeftReadsTheSideTablesTransposed) {
  std::mt19937 rng(52);
  for (int trial = 0; trial < 30; ++trial) {
    const EdgeInputs in = randomInputs(rng);
    EdgeInputs transposedIn = in;
    transposedIn.sideA = transposed(in.sideA);
    transposedIn.sideB = transposed(in.sideB);
    Table downRight{}, upLeftTransposed{}, upLeftSame{};
    in.send(sendEdgeMessage<MessageDirection::kDownRight>, downRight.data());
    transposedIn.send(sendEdgeMessage<MessageDirection::kUpLeft>, upLeftTransposed.data());
    in.send(sendEdgeMessage<MessageDirection::kUpLeft>, upLeftSame.data());
    expectSameBits(upLeftTransposed, downRight);
    EXPECT_NE(upLeftSame, downRight);
  }
}

// --- pairSearch -----------------------------------------------------------

// The stored value of the pair (d, f), summed as the search stores it.
float pairValue(const Table& P, const Vector& U, const Vector& Z, int d, int f) {
  return static_cast<float>(static_cast<double>(P[16 * d + f]) + U[d] + Z[f]);
}

TEST(PairSearchTest, NeverGoesBelowTheExactMinimumAndReturnsTheValueOfItsPair) {
  std::mt19937 rng(61);
  std::uniform_real_distribution<float> value(-20.0f, 20.0f);
  std::bernoulli_distribution active(0.5);
  int strictlyAbove = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    Table P;
    Vector U, Z;
    Mask maskFarA{}, maskFarB{};
    for (float& p : P) p = value(rng);
    for (int k = 0; k < kLabels; ++k) {
      U[k] = value(rng);
      Z[k] = value(rng);
      maskFarA[k] = active(rng);
      maskFarB[k] = active(rng);
    }
    const int startD = std::uniform_int_distribution<int>(0, 15)(rng);
    const int startF = std::uniform_int_distribution<int>(0, 15)(rng);
    maskFarA[startD] = maskFarB[startF] = 1;

    float exact = std::numeric_limits<float>::infinity();
    for (int xf = 0; xf < kLabels; ++xf)
      for (int yf = 0; yf < kLabels; ++yf)
        if (maskFarA[xf] != 0 && maskFarB[yf] != 0)
          exact = std::min(exact, pairValue(P, U, Z, xf, yf));

    int d = startD, f = startF;
    const float v =
        pairSearch(P.data(), U.data(), Z.data(), maskFarA.data(), maskFarB.data(), 16, d, f);
    ASSERT_TRUE(d >= 0 && d < kLabels && maskFarA[d] != 0) << "trial " << trial;
    ASSERT_TRUE(f >= 0 && f < kLabels && maskFarB[f] != 0) << "trial " << trial;
    EXPECT_GE(v, exact) << "trial " << trial;
    EXPECT_EQ(v, pairValue(P, U, Z, d, f)) << "trial " << trial;
    if (v > exact) ++strictlyAbove;
  }
  // The search is a real approximation on random tables, not an exact minimum.
  EXPECT_GT(strictlyAbove, 0);
}

TEST(PairSearchTest, TiesGoToTheLowestActiveLabelsEvenWithoutImprovement) {
  const char* masks[][2] = {
      {"1111111111111111", "1111111111111111"},
      {"0001000100000001", "0000011000000011"},
  };
  for (const auto& m : masks) {
    SCOPED_TRACE(std::string(m[0]) + " " + m[1]);
    const Mask maskFarA = maskOf(m[0]), maskFarB = maskOf(m[1]);
    Table P;
    P.fill(2.0f);
    Vector U, Z;
    U.fill(-1.0f);
    Z.fill(0.5f);
    int d = 15, f = 15;
    const float v =
        pairSearch(P.data(), U.data(), Z.data(), maskFarA.data(), maskFarB.data(), 16, d, f);
    const int lowestA =
        static_cast<int>(std::find(maskFarA.begin(), maskFarA.end(), 1) - maskFarA.begin());
    const int lowestB =
        static_cast<int>(std::find(maskFarB.begin(), maskFarB.end(), 1) - maskFarB.begin());
    EXPECT_EQ(d, lowestA);
    EXPECT_EQ(f, lowestB);
    EXPECT_EQ(v, 1.5f);
  }
}

// A staircase in the pair table: from (k-1, k-1) the move along a' finds
// (k, k-1) and the move along b' then (k, k), one step down per cycle, for L
// steps. The search follows it for at most kPairSearchCycles cycles.
TEST(PairSearchTest, FollowsAStaircaseForAtMostTheCycleLimit) {
  for (int steps : {1, 2, 4, 5, 6, 15}) {
    SCOPED_TRACE("staircase of " + std::to_string(steps) + " steps");
    Table P;
    P.fill(100.0f);
    P[0] = 50.0f;
    for (int k = 1; k <= steps; ++k) {
      P[16 * k + (k - 1)] = 51.0f - 2 * k;
      P[16 * k + k] = 50.0f - 2 * k;
    }
    Vector U{}, Z{};
    Mask all;
    all.fill(1);
    int d = 0, f = 0;
    const float v = pairSearch(P.data(), U.data(), Z.data(), all.data(), all.data(), 16, d, f);
    const int reached = std::min(steps, kPairSearchCycles);
    EXPECT_EQ(d, reached);
    EXPECT_EQ(f, reached);
    EXPECT_EQ(v, 50.0f - 2 * reached);
  }
}

}  // namespace
}  // namespace kestrel::detail
