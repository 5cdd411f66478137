// The move along b' of the edge kernel's tail from its summary for exact
// sums, against the scan it replaces: where the exponents of the terms span
// at most 27 the summary names the scan's label whenever its shortcut
// applies; a wider span can reorder the candidates, which is why the kernel
// asks for the span first.
#include "hierarchical/accelerated_edge_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace kestrel::detail {
namespace {

// The move along b' as the scan makes it: the first j of least
// float((P[j] + u) + Z[j]) among the candidates below the largest float, or
// -1.
int scannedMove(const std::vector<float>& P, const std::vector<float>& Z, float u) {
  int first = -1;
  float least = std::numeric_limits<float>::max();
  for (std::size_t j = 0; j < P.size(); ++j) {
    const float c = static_cast<float>((static_cast<double>(P[j]) + u) + Z[j]);
    if (c < least) {
      least = c;
      first = static_cast<int>(j);
    }
  }
  return first;
}

// The range of the exponents of the terms, folded as the kernel folds a
// table's.
ExponentRange rangeOf(const std::vector<float>& P, const std::vector<float>& Z, float u) {
  float largest = 0.0f, smallestNonzero = std::numeric_limits<float>::infinity();
  bool finite = true;
  const auto meet = [&](float v) {
    const float m = std::fabs(v);
    finite = finite && m <= std::numeric_limits<float>::max();
    largest = std::max(largest, m);
    if (m > 0.0f) smallestNonzero = std::min(smallestNonzero, m);
  };
  for (float v : P) meet(v);
  for (float v : Z) meet(v);
  meet(u);
  ExponentRange range;
  range.fold(largest, smallestNonzero, finite);
  return range;
}

ExactFarBMove summaryOf(const std::vector<float>& P, const std::vector<float>& Z) {
  ExactFarBMove move{};
  scalarFarAMinima(Z.data(), P.data(), 1, static_cast<int>(P.size()), 0, move.first, move.least,
                   move.before);
  return move;
}

// Terms whose exponents lie in [low, low + span], a sixth of them zero and
// many of them repeated, so that candidates tie and collide.
float randomTerm(std::mt19937& rng, int low, int span, const std::vector<float>& earlier) {
  const int pick = std::uniform_int_distribution<int>(0, 5)(rng);
  if (pick == 0) return 0.0f;
  if (pick == 1 && !earlier.empty()) {
    return earlier[std::uniform_int_distribution<std::size_t>(0, earlier.size() - 1)(rng)];
  }
  const int e = std::uniform_int_distribution<int>(low, low + span)(rng);
  const int mantissa = std::uniform_int_distribution<int>(1 << 23, (1 << 24) - 1)(rng);
  const float magnitude = std::ldexp(static_cast<float>(mantissa), e - 23);
  return std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? magnitude : -magnitude;
}

TEST(ExactFarBMoveTest, NamesTheScansLabelWhereTheExponentsSpanAtMost27) {
  std::mt19937 rng(20261218);
  int applied = 0;
  const int trials = 20000;
  for (int trial = 0; trial < trials; ++trial) {
    const int n = std::uniform_int_distribution<int>(1, 40)(rng);
    const int span = std::uniform_int_distribution<int>(0, kExactExponentSpan)(rng);
    // Exponents from the subnormal range up to near the largest float.
    const int low = std::uniform_int_distribution<int>(-140, 100)(rng);
    std::vector<float> P, Z;
    for (int j = 0; j < n; ++j) {
      P.push_back(randomTerm(rng, low, span, P));
      Z.push_back(randomTerm(rng, low, span, Z));
    }
    const float u = randomTerm(rng, low, span, P);
    ASSERT_TRUE(rangeOf(P, Z, u).sumsAreExact()) << "trial " << trial;
    int j = -1;
    if (!exactMoveAlongFarB(summaryOf(P, Z), u, j)) continue;
    ++applied;
    ASSERT_EQ(j, scannedMove(P, Z, u)) << "trial " << trial << ", u " << u;
  }
  // The shortcut must have been put to the test, not merely declined.
  EXPECT_GT(applied, trials / 4);
}

TEST(ExactFarBMoveTest, IsNotUsedWhereTheSumsRoundOrAreNotFinite) {
  // j = 0: (2^60 + 1) - 2^60 rounds to 0, though P + Z + u = 1; j = 1:
  // (-0.25 + 1) + 0 = 0.75. The scan takes j = 0; the exact sums rank j = 1
  // first, and the summary's shortcut would name it.
  const float big = std::ldexp(1.0f, 60);
  const std::vector<float> P{big, -0.25f}, Z{-big, 0.0f};
  const float u = 1.0f;
  EXPECT_EQ(scannedMove(P, Z, u), 0);
  int j = -1;
  ASSERT_TRUE(exactMoveAlongFarB(summaryOf(P, Z), u, j));
  EXPECT_EQ(j, 1);
  EXPECT_FALSE(rangeOf(P, Z, u).sumsAreExact());

  // Spans of 27 and 28 exponents; infinities and NaNs.
  EXPECT_TRUE(rangeOf({std::ldexp(1.0f, 27)}, {1.0f}, 0.0f).sumsAreExact());
  EXPECT_FALSE(rangeOf({std::ldexp(1.0f, 28)}, {1.0f}, 0.0f).sumsAreExact());
  EXPECT_FALSE(rangeOf({std::ldexp(1.0f, 27)}, {0.75f}, 0.0f).sumsAreExact());
  EXPECT_TRUE(rangeOf({0.0f, -0.0f}, {0.0f}, 0.0f).sumsAreExact());
  EXPECT_TRUE(rangeOf({std::numeric_limits<float>::denorm_min()}, {std::ldexp(1.0f, -100)}, 0.0f)
                  .sumsAreExact());
  EXPECT_FALSE(rangeOf({std::numeric_limits<float>::infinity()}, {1.0f}, 1.0f).sumsAreExact());
  EXPECT_FALSE(rangeOf({1.0f}, {std::numeric_limits<float>::quiet_NaN()}, 1.0f).sumsAreExact());
  EXPECT_FALSE(rangeOf({0.0f}, {0.0f}, -std::numeric_limits<float>::infinity()).sumsAreExact());
}

}  // namespace
}  // namespace kestrel::detail
