// The level iteration loop: reported energies, stopping rule, visiting order, and
// a naive reference of whole iterations on small random levels.
#include "hierarchical/level_iterations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/beliefs.h"
#include "core/energy.h"
#include "core/message_ops.h"
#include "tests/support/test_support.h"
#include "tests/support/system_energy.h"

namespace kestrel::detail {
namespace {

using test_support::copyOf;
using test_support::emptyLevel;
using test_support::expectSameFields;
using test_support::Level;
using test_support::randomLevel;

// Label 0 costs nothing and every other label 1 at every pixel, so labelling
// everything 0 is the only labelling of energy 0, and that is what the zero
// node messages select at first. Every edge message strongly favours label 5
// at both ends of its edge; the first node pass passes that on to the pixels,
// which then leave label 0: the first iteration raises the energy. The
// system's own 16 labels.
Level risingLevel(int rows, int cols) {
  constexpr int n = 16;
  Level level = emptyLevel(rows, cols, n);
  std::fill(level.mask.data.begin(), level.mask.data.end(), 1);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int k = 1; k < n; ++k) level.costs(r, c, k) = 1.0f;
  for (EdgeMessageField* f : {&level.edges.edgeFromBelow, &level.edges.edgeFromAbove,
                              &level.edges.edgeFromRight, &level.edges.edgeFromLeft})
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) (*f)(r, c, n * 5 + 5) = -50.0f;
  return level;
}

// The energies one call reports: before its first iteration, then after
// each iteration, with the records it adds to the trace.
struct LevelLog {
  double initialEnergy = -1;
  std::vector<double> energies;  // one per iteration, in order
};

LevelLog runAndCapture(Level& level, const SmoothnessTable& smoothness = defaultSmoothness()) {
  struct InitialEnergy : Observer {
    double energy = -1;
    int reports = 0;
    void onInitialEnergy(int, double e) override {
      energy = e;
      ++reports;
    }
  } observer;
  std::vector<IterationRecord> trace;
  runLevelIterations(level.mask, level.costs, level.nodes, level.edges, smoothness,
                     LevelProgress{observer, 3, trace});
  EXPECT_EQ(observer.reports, 1);
  LevelLog log;
  log.initialEnergy = observer.energy;
  for (const IterationRecord& record : trace) {
    EXPECT_EQ(record.level, 3);
    EXPECT_EQ(record.iteration, static_cast<int>(log.energies.size()));
    EXPECT_GE(record.seconds, 0.0);
    log.energies.push_back(record.energy);
  }
  return log;
}

double energyOf(const Level& level, const SmoothnessTable& smoothness = defaultSmoothness()) {
  BeliefField beliefs = computeBeliefField(level.mask, level.costs, level.nodes);
  DisparityMap labels = selectDisparities(beliefs, level.mask);
  return labellingEnergy(labels, level.costs, smoothness);
}

// --- Levels too small for any update --------------------------------------

struct Size {
  int rows, cols;
};

class TinyLevelTest : public testing::TestWithParam<Size> {};

TEST_P(TinyLevelTest, RunsAllIterationsWithUnchangedEnergyAndFields) {
  const Size size = GetParam();
  Level level = randomLevel(size.rows, size.cols, 7 * size.rows + size.cols);
  const Level before = copyOf(level);

  const LevelLog log = runAndCapture(level);

  EXPECT_EQ(log.initialEnergy, energyOf(before));
  ASSERT_EQ(log.energies.size(), static_cast<std::size_t>(kMaxLevelIterations));
  for (const double energy : log.energies) EXPECT_EQ(energy, log.initialEnergy);
  expectSameFields(level, before);
}

INSTANTIATE_TEST_SUITE_P(RowsOrColumnsAtMostTwo, TinyLevelTest,
                         testing::Values(Size{1, 1}, Size{1, 6}, Size{2, 2}, Size{2, 7}, Size{6, 2},
                                         Size{7, 1}),
                         [](const testing::TestParamInfo<Size>& info) {
                           return std::to_string(info.param.rows) + "x" +
                                  std::to_string(info.param.cols);
                         });

// --- Stopping rule and visiting order -------------------------------------

TEST(LevelIterationsTest, StopsAfterTheFirstIterationThatRaisesTheEnergyAndKeepsItsMessages) {
  Level level = risingLevel(5, 6);
  const LevelLog log = runAndCapture(level);

  EXPECT_EQ(log.initialEnergy, 0.0);
  ASSERT_EQ(log.energies.size(), 1u);
  EXPECT_GT(log.energies[0], 0.0);
  // The fields left behind are those that produced the reported energy.
  EXPECT_EQ(energyOf(level), log.energies[0]);
}

// On a level with a single interior row (row 1), the node message fromRight(1, j)
// is sent by (1, j) from, among others, fromRight(1, j+1). Column 1 is visited
// only in the first sweep, before column 2, so its message is built from the
// value fromRight(1, 2) had before the iteration. Every column j >= 2 is
// visited again in the second sweep, after column j+1 has been re-sent, so the
// value fromRight(1, j+1) had before the iteration no longer matters. The
// level is the rising one, so exactly one iteration runs.
TEST(LevelIterationsTest, NodePassVisitsColumnOneOnceAndTheOtherColumnsTwice) {
  const int cols = 7;
  for (int j = 1; j <= cols - 3; ++j) {
    SCOPED_TRACE("column " + std::to_string(j));
    Level baseline = risingLevel(3, cols);
    Level probed = risingLevel(3, cols);
    probed.nodes.fromRight(1, j + 1, 0) = -2.0f;  // favours label 0 at (1, j) even more

    ASSERT_EQ(runAndCapture(baseline).energies.size(), 1u);
    ASSERT_EQ(runAndCapture(probed).energies.size(), 1u);

    const float* before = baseline.nodes.fromRight.at(1, j);
    const float* after = probed.nodes.fromRight.at(1, j);
    const bool changed = !std::equal(before, before + baseline.costs.depth, after);
    EXPECT_EQ(changed, j == 1);
  }
}

// --- Naive reference of whole iterations ----------------------------------
//
// Written from the region graph rather than from position tables: every
// message is located by the storage rule (a message is stored one pixel from
// the receiving region's anchor towards the side it comes from), and every
// update is described by its pixels s, t or a, b, a', b'.

struct Pixel {
  int r, c;
};
Pixel operator+(Pixel p, Pixel q) { return {p.r + q.r, p.c + q.c}; }
Pixel operator-(Pixel p, Pixel q) { return {p.r - q.r, p.c - q.c}; }
bool operator==(Pixel p, Pixel q) { return p.r == q.r && p.c == q.c; }

enum class Side { kAbove, kBelow, kLeft, kRight };

Side sideOfStep(Pixel step) {
  if (step.r < 0) return Side::kAbove;
  if (step.r > 0) return Side::kBelow;
  return step.c < 0 ? Side::kLeft : Side::kRight;
}

// The node message into p through the edge {p, q}: stored at q, in the field
// named by the side of p on which q lies.
float* nodeMessageInto(NodeMessageFields& f, Pixel p, Pixel q) {
  switch (sideOfStep(q - p)) {
    case Side::kAbove:
      return f.fromAbove.at(q.r, q.c);
    case Side::kBelow:
      return f.fromBelow.at(q.r, q.c);
    case Side::kLeft:
      return f.fromLeft.at(q.r, q.c);
    default:
      return f.fromRight.at(q.r, q.c);
  }
}

Pixel anchorOf(Pixel p, Pixel q) { return (p.r < q.r || p.c < q.c) ? p : q; }

// The edge message into the edge {p, q} from the cluster on its side
// `towards` (a unit step across the edge): stored one pixel from the edge's
// anchor in that direction.
float* edgeMessageInto(EdgeMessageFields& f, Pixel p, Pixel q, Pixel towards) {
  const Pixel at = anchorOf(p, q) + towards;
  switch (sideOfStep(towards)) {
    case Side::kAbove:
      return f.edgeFromAbove.at(at.r, at.c);
    case Side::kBelow:
      return f.edgeFromBelow.at(at.r, at.c);
    case Side::kLeft:
      return f.edgeFromLeft.at(at.r, at.c);
    default:
      return f.edgeFromRight.at(at.r, at.c);
  }
}

// Entry of a message on the edge {p, q} for label lp at p and lq at q, N labels.
int edgeEntry(Pixel p, Pixel q, int lp, int lq, int n) {
  return anchorOf(p, q) == p ? n * lp + lq : n * lq + lp;
}

constexpr float kLargest = std::numeric_limits<float>::max();

struct Reference {
  const LabelMask& mask;
  const CostVolume& costs;
  NodeMessageFields& nodes;
  EdgeMessageFields& edges;
  NodeMessageFields old;
  const SmoothnessTable& smoothness;
  const int n = smoothness.labels();

  bool active(Pixel p, int k) const { return mask(p.r, p.c, k) != 0; }

  // The message from the edge {s, t} into t. The three other node messages
  // into s are added in the order: from above, below, left, right of s; the
  // cluster messages into {s, t} from the left then the right cluster (a
  // vertical edge) or from the cluster above then below (a horizontal edge).
  void sendNode(Pixel s, Pixel t) {
    std::vector<const float*> into;
    for (Pixel n : {s + Pixel{-1, 0}, s + Pixel{1, 0}, s + Pixel{0, -1}, s + Pixel{0, 1}})
      if (!(n == t)) into.push_back(nodeMessageInto(nodes, s, n));
    const bool vertical = s.c == t.c;
    const float* clusterA = edgeMessageInto(edges, s, t, vertical ? Pixel{0, -1} : Pixel{-1, 0});
    const float* clusterB = edgeMessageInto(edges, s, t, vertical ? Pixel{0, 1} : Pixel{1, 0});

    std::vector<float> h(n);
    for (int k = 0; k < n; ++k)
      h[k] = static_cast<float>(static_cast<double>(costs(s.r, s.c, k)) + into[0][k] + into[1][k] +
                                into[2][k]);
    float* out = nodeMessageInto(nodes, t, s);
    for (int l = 0; l < n; ++l) {
      if (!active(t, l)) continue;
      float best = kLargest;
      for (int k = 0; k < n; ++k) {
        if (!active(s, k)) continue;
        const int i = edgeEntry(s, t, k, l, n);
        const float candidate = static_cast<float>(static_cast<double>(h[k]) + smoothness(l, k) +
                                                   clusterA[i] + clusterB[i]);
        if (candidate < best) best = candidate;
      }
      out[l] = best;
    }
    normalizeNodeMessage(out, mask.at(t.r, t.c), n);
  }

  // The message from the cluster {a, b, a', b'} into its edge {a, b}, a the
  // anchor. The node messages into a' from outside the cluster are taken
  // first from the pixel beyond a' away from a, then from the one beyond a'
  // away from b'; likewise for b'.
  void sendEdge(Pixel a, Pixel b, Pixel aFar, Pixel bFar) {
    const float* intoFarA1 = nodeMessageInto(old, aFar, aFar + (aFar - a));
    const float* intoFarA2 = nodeMessageInto(old, aFar, aFar + (aFar - bFar));
    const float* intoFarB1 = nodeMessageInto(old, bFar, bFar + (bFar - b));
    const float* intoFarB2 = nodeMessageInto(old, bFar, bFar + (bFar - aFar));
    const float* correctionA = nodeMessageInto(old, a, aFar);
    const float* correctionB = nodeMessageInto(old, b, bFar);
    const float* opposite = edgeMessageInto(edges, aFar, bFar, aFar - a);
    const float* sideA = edgeMessageInto(edges, a, aFar, aFar - bFar);
    const float* sideB = edgeMessageInto(edges, b, bFar, bFar - aFar);
    const float* costA = costs.at(aFar.r, aFar.c);
    const float* costB = costs.at(bFar.r, bFar.c);

    std::vector<float> P(n * n), U(n), Z(n);
    for (int xf = 0; xf < n; ++xf)
      for (int yf = 0; yf < n; ++yf)
        if (active(aFar, xf) && active(bFar, yf))
          P[n * xf + yf] = static_cast<float>(
              static_cast<double>(opposite[edgeEntry(aFar, bFar, xf, yf, n)]) +
              smoothness(xf, yf));

    float* out = edgeMessageInto(edges, a, b, aFar - a);  // from this cluster
    for (int x = 0; x < n; ++x) {
      if (!active(a, x)) continue;
      int d = -1;
      float lowestU = kLargest;
      for (int xf = 0; xf < n; ++xf) {
        if (!active(aFar, xf)) continue;
        U[xf] =
            static_cast<float>(static_cast<double>(smoothness(x, xf)) + costA[xf] + intoFarA1[xf] +
                               intoFarA2[xf] + sideA[edgeEntry(a, aFar, x, xf, n)]);
        if (U[xf] < lowestU) lowestU = U[xf], d = xf;
      }
      for (int y = 0; y < n; ++y) {
        if (!active(b, y)) continue;
        int f = -1;
        float lowestZ = kLargest;
        for (int yf = 0; yf < n; ++yf) {
          if (!active(bFar, yf)) continue;
          Z[yf] = static_cast<float>(static_cast<double>(smoothness(y, yf)) + costB[yf] +
                                     intoFarB1[yf] + intoFarB2[yf] +
                                     sideB[edgeEntry(b, bFar, y, yf, n)]);
          if (Z[yf] < lowestZ) lowestZ = Z[yf], f = yf;
        }
        if (d < 0 || f < 0) continue;
        const float v = search(P, U, Z, aFar, bFar, d, f);
        out[n * x + y] =
            static_cast<float>(static_cast<double>(v) - correctionA[x] - correctionB[y]);
      }
    }
    normalizeEdgeMessage(out, mask.at(a.r, a.c), mask.at(b.r, b.c), n);
  }

  float search(const std::vector<float>& P, const std::vector<float>& U,
               const std::vector<float>& Z, Pixel aFar, Pixel bFar, int& d, int& f) const {
    auto value = [&](int dd, int ff) {
      return static_cast<double>(P[n * dd + ff]) + U[dd] + Z[ff];
    };
    float best = static_cast<float>(value(d, f));
    for (int cycle = 0; cycle < 5; ++cycle) {
      float lowest = kLargest;
      for (int xf = 0; xf < n; ++xf) {
        if (!active(aFar, xf)) continue;
        const float candidate =
            static_cast<float>(static_cast<double>(U[xf]) + P[n * xf + f] + Z[f]);
        if (candidate < lowest) lowest = candidate, d = xf;
      }
      lowest = kLargest;
      for (int yf = 0; yf < n; ++yf) {
        if (!active(bFar, yf)) continue;
        const float candidate =
            static_cast<float>(static_cast<double>(P[n * d + yf]) + U[d] + Z[yf]);
        if (candidate < lowest) lowest = candidate, f = yf;
      }
      const double m = value(d, f);
      if (static_cast<double>(best) > m) {
        best = static_cast<float>(m);
      } else {
        break;
      }
    }
    return static_cast<float>(value(d, f));
  }

  void iterate() {
    const int rows = costs.rows, cols = costs.cols;
    old.fromBelow.data = nodes.fromBelow.data;
    old.fromAbove.data = nodes.fromAbove.data;
    old.fromRight.data = nodes.fromRight.data;
    old.fromLeft.data = nodes.fromLeft.data;

    for (int p = 1; p >= 0; --p) {
      for (int r = 1; r <= rows - 2; ++r) {
        for (int j = ((r + p) % 2) + 1; j <= cols - 2; ++j) {
          const Pixel s{r, j};
          for (Pixel t : {Pixel{r + 1, j}, Pixel{r - 1, j}, Pixel{r, j - 1}, Pixel{r, j + 1}})
            sendNode(s, t);
        }
      }
    }
    for (int first : {2, 1}) {
      for (int r = first; r <= rows - 2; r += 2) {
        for (int j = 1; j <= cols - 3; ++j) {
          // edgeFromAbove(r, j): the cluster of rows r, r+1 into its bottom edge.
          sendEdge({r + 1, j}, {r + 1, j + 1}, {r, j}, {r, j + 1});
          // edgeFromBelow(r, j): the cluster of rows r-1, r into its top edge.
          sendEdge({r - 1, j}, {r - 1, j + 1}, {r, j}, {r, j + 1});
        }
      }
    }
    for (int first : {2, 1}) {
      for (int r = 1; r <= rows - 3; ++r) {
        for (int j = first; j <= cols - 2; j += 2) {
          // edgeFromRight(r, j): the cluster of columns j-1, j into its left edge.
          sendEdge({r, j - 1}, {r + 1, j - 1}, {r, j}, {r + 1, j});
          // edgeFromLeft(r, j): the cluster of columns j, j+1 into its right edge.
          sendEdge({r, j + 1}, {r + 1, j + 1}, {r, j}, {r + 1, j});
        }
      }
    }
  }
};

// Levels of N labels with the smoothness term of truncation T and weight W.
struct ReferenceCase {
  int rows, cols;
  unsigned seed;
  int labels = 16, truncation = 10;
  float weight = 1.0f;
  int minCandidates = 4;
};

class LevelReferenceTest : public testing::TestWithParam<ReferenceCase> {};

TEST_P(LevelReferenceTest, MatchesANaiveReferenceBitForBitAfterEveryIterationRun) {
  const ReferenceCase c = GetParam();
  const SmoothnessTable smoothness(c.labels, c.truncation, c.weight);
  Level level = randomLevel(c.rows, c.cols, c.seed, std::min(c.minCandidates, c.labels), c.labels);
  Level expected = copyOf(level);

  const LevelLog log = runAndCapture(level, smoothness);

  Reference reference{expected.mask, expected.costs, expected.nodes, expected.edges,
                      createNodeMessageFields(c.rows, c.cols, c.labels), smoothness};
  double previous = energyOf(expected, smoothness);
  EXPECT_EQ(log.initialEnergy, previous);
  std::size_t iterations = 0;
  while (iterations < static_cast<std::size_t>(kMaxLevelIterations)) {
    reference.iterate();
    const double energy = energyOf(expected, smoothness);
    ASSERT_LT(iterations, log.energies.size()) << "stopped too early";
    EXPECT_EQ(log.energies[iterations], energy) << "iteration " << iterations;
    ++iterations;
    if (energy > previous) break;
    previous = energy;
  }
  EXPECT_EQ(log.energies.size(), iterations);
  expectSameFields(level, expected);
}

INSTANTIATE_TEST_SUITE_P(SmallRandomLevels, LevelReferenceTest,
                         testing::Values(ReferenceCase{6, 7, 1}, ReferenceCase{7, 6, 2},
                                         ReferenceCase{5, 9, 3}, ReferenceCase{3, 8, 4},
                                         ReferenceCase{8, 3, 5}, ReferenceCase{4, 4, 6},
                                         ReferenceCase{9, 11, 7},
                                         // Other label counts, truncations and weights.
                                         ReferenceCase{5, 6, 8, 2, 1, 1.0f, 1},
                                         ReferenceCase{6, 5, 9, 5, 4, 1.7f, 2},
                                         ReferenceCase{5, 7, 10, 37, 1, 0.3f},
                                         ReferenceCase{6, 6, 11, 37, 36, 2.0f, 20},
                                         ReferenceCase{4, 5, 12, 64, 20, 1.7f, 30}),
                         [](const testing::TestParamInfo<ReferenceCase>& info) {
                           const ReferenceCase& c = info.param;
                           return std::to_string(c.rows) + "x" + std::to_string(c.cols) +
                                  "_seed" + std::to_string(c.seed) + "_N" +
                                  std::to_string(c.labels) + "_T" +
                                  std::to_string(c.truncation) + "_W" +
                                  std::to_string(static_cast<int>(c.weight * 10));
                         });

}  // namespace
}  // namespace kestrel::detail
