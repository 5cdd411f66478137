// The accelerated kernels against the reference ones, bit for bit, on random inputs
// shaped like the messages of a real run, for label counts N from 2 to 256,
// truncations T and weights W (whole and fractional), on every kernel policy
// and, for edge messages, both searches of the two-stage minimum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "canonical/accelerated_message_kernels.h"
#include "canonical/canonical_edge_message.h"
#include "canonical/canonical_node_message.h"
#include "canonical/message_normalisation.h"
#include "core/cost_volume.h"
#include "core/smoothness.h"
#include "core/stereo_types.h"
#include "tests/support/kernel_policies.h"

namespace kestrel::detail {
namespace {

using Floats = std::vector<float>;

// Index of the first entry whose bits differ, or -1.
int firstDifference(const Floats& a, const Floats& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<int>(i);
  }
  return -1;
}

std::string differenceText(const Floats& actual, const Floats& expected) {
  const int i = firstDifference(actual, expected);
  if (i < 0) return "same bits";
  return "entry " + std::to_string(i) + " is " + std::to_string(actual[i]) + " instead of " +
         std::to_string(expected[i]);
}

// The smoothness term of a run: N labels, truncation T, weight W.
struct Energy {
  int labels;
  int truncation;
  float weight;
};

std::string nameOf(const Energy& e) {
  char weight[32];
  std::snprintf(weight, sizeof weight, "%g", e.weight);
  return "N = " + std::to_string(e.labels) + ", T = " + std::to_string(e.truncation) +
         ", W = " + weight;
}

// How the values of one case are drawn.
struct Shape {
  std::string name;
  float scale;               // messages drawn in [-scale, scale) before normalisation; 0: a
                             // scale of its own for every message, 2^-8 .. 2^5
  float step;                // > 0: every value a multiple of step (many exact ties)
  int tinyValues;            // entries replaced by tiny values with a full significand
  int powerOfTwoTinyValues;  // entries replaced by tiny powers of two (coarse lowest bit)
  bool negativeZeros;        // some entries -0
  EdgeMessagePath expectedPath;
};

class InputDraw {
 public:
  InputDraw(const Shape& shape, int labels, uint32_t seed)
      : shape_(shape), labels_(labels), rng_(seed) {}

  // Data costs as the intensity volume makes them: min(d, 30) * 0.87 of a
  // whole number of thirds, a few of them zero.
  Floats cost() {
    Floats v(labels_);
    std::uniform_int_distribution<int> thirds(0, 120);
    for (float& x : v)
      x = thirds(rng_) < 6 ? 0.0f : truncatedCost(static_cast<float>(thirds(rng_) / 3.0));
    return finish(v);
  }
  // A normalised (mean-free, halved) node message.
  Floats node() {
    Floats v = raw(labels_);
    normalizeCanonicalNodeMessage(v.data(), labels_);
    return finish(v);
  }
  Floats edge() {
    Floats v = raw(labels_ * labels_);
    normalizeCanonicalEdgeMessage(v.data(), labels_);
    return finish(v);
  }

 private:
  Floats raw(int size) {
    const float scale = shape_.scale > 0
                            ? shape_.scale
                            : std::ldexp(1.0f, std::uniform_int_distribution<int>(-8, 5)(rng_));
    std::uniform_real_distribution<float> value(-scale, scale);
    Floats v(size);
    for (float& x : v) x = value(rng_);
    return v;
  }
  Floats finish(Floats v) {
    std::uniform_int_distribution<std::size_t> entry(0, v.size() - 1);
    if (shape_.step > 0) {
      for (float& x : v) x = std::round(x / shape_.step) * shape_.step;
    }
    for (int i = 0; i < shape_.tinyValues; ++i) {
      v[entry(rng_)] = std::ldexp(1.0f + std::uniform_real_distribution<float>(0, 1)(rng_), -30);
    }
    for (int i = 0; i < shape_.powerOfTwoTinyValues; ++i) {
      v[entry(rng_)] = std::ldexp(1.0f, -std::uniform_int_distribution<int>(24, 28)(rng_));
    }
    if (shape_.negativeZeros) v[entry(rng_)] = -0.0f;
    return v;
  }

  Shape shape_;
  int labels_;
  std::mt19937 rng_;
};

// Drawn floats are multiples of 2^-32 of their scale at the finest, so all
// but the tiny values pass the exactness test.
const Shape kShapes[] = {
    {"unit-size messages", 1.0f, 0, 0, 0, false, EdgeMessagePath::kTwoStage},
    {"large messages", 40.0f, 0, 0, 0, false, EdgeMessagePath::kTwoStage},
    {"small messages", 0.01f, 0, 0, 0, false, EdgeMessagePath::kTwoStage},
    {"mixed magnitudes", 0, 0, 0, 0, false, EdgeMessagePath::kTwoStage},
    {"quarter steps (exact ties)", 6.0f, 0.25f, 0, 0, false, EdgeMessagePath::kTwoStage},
    {"negative zeros", 3.0f, 0, 0, 0, true, EdgeMessagePath::kTwoStage},
    {"tiny powers of two", 3.0f, 0, 0, 1, false, EdgeMessagePath::kTwoStage},
    {"tiny values", 3.0f, 0, 1, 0, false, EdgeMessagePath::kReference},
};

// The system's own energy, then label counts that are and are not a multiple
// of the vector width, with the shortest and the longest truncation and
// whole and fractional weights (1.7 and 0.1 have low bits down to 2^-22 and
// 2^-27), and the number of cases per shape (fewer where the reference edge
// kernel, N^4 candidates, is slow).
struct EnergyCases {
  Energy energy;
  int casesPerShape;
};
const EnergyCases kEnergies[] = {
    {{16, 10, 1.0f}, 10}, {{16, 15, 1.7f}, 2}, {{16, 1, 0.1f}, 2},  {{2, 1, 1.0f}, 3},
    {{2, 1, 0.1f}, 3},    {{5, 1, 1.7f}, 3},   {{5, 4, 2.0f}, 3},   {{5, 3, 0.1f}, 3},
    {{24, 23, 1.0f}, 2},  {{24, 10, 0.1f}, 2}, {{24, 1, 2.0f}, 2},  {{37, 36, 1.7f}, 1},
    {{37, 10, 1.0f}, 1},  {{37, 1, 0.1f}, 1},  {{64, 63, 2.0f}, 1}, {{64, 10, 1.7f}, 1},
};

struct EdgeInputs {
  Floats a1, a2, b1, b2, correctionA, correctionB, costA, costB, opposite, sideA, sideB;

  EdgeMessageInputs into(Floats& out) const {
    return {a1.data(),       a2.data(),    b1.data(),    b2.data(),    correctionA.data(),
            correctionB.data(), opposite.data(), sideA.data(), sideB.data(), costA.data(),
            costB.data(),    out.data()};
  }
};

EdgeInputs drawEdgeInputs(InputDraw& draw) {
  EdgeInputs in;
  in.a1 = draw.node();
  in.a2 = draw.node();
  in.b1 = draw.node();
  in.b2 = draw.node();
  in.correctionA = draw.node();
  in.correctionB = draw.node();
  in.costA = draw.cost();
  in.costB = draw.cost();
  in.opposite = draw.edge();
  in.sideA = draw.edge();
  in.sideB = draw.edge();
  return in;
}

const char* searchName(TwoStageSearch search) {
  return search == TwoStageSearch::kPruned ? "pruned" : "exhaustive";
}

// The kernel's own choice (kFastest) is one of these two at every N; the
// solver tests run it.
constexpr TwoStageSearch kSearches[] = {TwoStageSearch::kPruned, TwoStageSearch::kExhaustive};

// The magnitudes of a message as the kernels keep them.
struct Magnitudes {
  float value[kMagnitudeFloats];
};
Magnitudes magnitudesOf(const Floats& message) {
  Magnitudes m;
  measureMessage(message.data(), static_cast<int>(message.size()), m.value);
  return m;
}

// The accelerated edge kernel of direction D, its three N x N inputs'
// magnitudes kept as a run keeps them; checks the magnitudes it writes for
// its output.
template <MessageDirection D>
EdgeMessagePath runAccelerated(const EdgeInputs& in, const ClusterSmoothness& table,
                               TwoStageScratch& scratch, TwoStageSearch search, Floats& out,
                               const std::string& label) {
  const Magnitudes opposite = magnitudesOf(in.opposite), sideA = magnitudesOf(in.sideA),
                   sideB = magnitudesOf(in.sideB);
  Magnitudes written = {{-1.0f, -1.0f}};
  const EdgeMessagePath path = acceleratedCanonicalEdgeMessage<D>(
      in.into(out), {opposite.value, sideA.value, sideB.value, written.value}, table, scratch,
      search);
  const Magnitudes expected = magnitudesOf(out);
  EXPECT_EQ(written.value[0], expected.value[0]) << label << ": largest magnitude written";
  EXPECT_EQ(written.value[1], expected.value[1]) << label << ": smallest nonzero written";
  return path;
}

// Runs the accelerated edge kernel of direction D with every policy and
// every search against the reference one; fails on any differing bit.
// Returns the path of each run (they agree: the test is the same).
template <MessageDirection D>
std::vector<EdgeMessagePath> expectEdgeMessageIsReference(const ClusterSmoothness& table,
                                                          TwoStageScratch& scratch,
                                                          const EdgeInputs& in,
                                                          const std::string& label) {
  const int n = table.labels();
  Floats reference(n * n);
  canonicalEdgeMessage<D>(in.into(reference), table);
  std::vector<EdgeMessagePath> paths;
  forEachKernelPolicy([&](KernelPolicy policy) {
    for (const TwoStageSearch search : kSearches) {
      const std::string run =
          label + ", " + kernelPolicyName(policy) + ", " + searchName(search) + " search";
      Floats accelerated(n * n, 99.0f);
      paths.push_back(runAccelerated<D>(in, table, scratch, search, accelerated, run));
      EXPECT_EQ(firstDifference(accelerated, reference), -1)
          << run << ": " << differenceText(accelerated, reference);
    }
  });
  return paths;
}

TEST(AcceleratedEdgeMessage, GivesTheBitsOfTheReferenceKernel) {
  for (const EnergyCases& energyCases : kEnergies) {
    const Energy& e = energyCases.energy;
    const SmoothnessTable table(e.labels, e.truncation, e.weight);
    TwoStageScratch scratch(e.labels);
    for (const Shape& shape : kShapes) {
      for (int i = 0; i < energyCases.casesPerShape; ++i) {
        InputDraw draw(shape, e.labels, 1000 + i);
        const EdgeInputs in = drawEdgeInputs(draw);
        const std::string label = nameOf(e) + ", " + shape.name + ", case " + std::to_string(i);
        for (const bool downRight : {true, false}) {
          const std::vector<EdgeMessagePath> paths =
              downRight ? expectEdgeMessageIsReference<MessageDirection::kDownRight>(
                              table, scratch, in, label + ", DownRight")
                        : expectEdgeMessageIsReference<MessageDirection::kUpLeft>(
                              table, scratch, in, label + ", UpLeft");
          for (const EdgeMessagePath path : paths) EXPECT_EQ(path, shape.expectedPath) << label;
        }
      }
    }
  }
}

// Edge weights: the opposite edge and the two side edges of the cluster on
// tables of their own, weights W, W / 2 and W x 0.3 (low bits) in each
// order, at N = 16 and N = 37.
TEST(AcceleratedEdgeMessage, GivesTheBitsOfTheReferenceKernelWithATableForEachEdge) {
  for (const Energy& e : {Energy{16, 10, 1.0f}, Energy{37, 6, 1.7f}}) {
    const SmoothnessTable full(e.labels, e.truncation, e.weight);
    const SmoothnessTable half(e.labels, e.truncation, 0.5f * e.weight);
    const SmoothnessTable low(e.labels, e.truncation, static_cast<float>(0.3 * e.weight));
    const ClusterSmoothness orders[] = {{full, half, low}, {low, full, half}, {half, low, full}};
    TwoStageScratch scratch(e.labels);
    for (const Shape& shape : kShapes) {
      for (int order = 0; order < 3; ++order) {
        InputDraw draw(shape, e.labels, 2000 + order);
        const EdgeInputs in = drawEdgeInputs(draw);
        const std::string label =
            nameOf(e) + ", " + shape.name + ", tables in order " + std::to_string(order);
        for (const bool downRight : {true, false}) {
          const std::vector<EdgeMessagePath> paths =
              downRight ? expectEdgeMessageIsReference<MessageDirection::kDownRight>(
                              orders[order], scratch, in, label + ", DownRight")
                        : expectEdgeMessageIsReference<MessageDirection::kUpLeft>(
                              orders[order], scratch, in, label + ", UpLeft");
          for (const EdgeMessagePath path : paths) EXPECT_EQ(path, shape.expectedPath) << label;
        }
      }
    }
  }
}

// The exactness test, where it must run the reference kernel: a sum that
// would round needs very different magnitudes, from the inputs or from the
// smoothness terms. Values of one magnitude (unit-size messages, whole-number
// costs) take the two-stage path with W = 1 but not when
//   - one input entry is 2^20 and the others have bits down to 2^-20 or so;
//   - one input entry is 2^26 and W = 0.1, whose terms have bits down to
//     2^-27 (the inputs alone, whole numbers, would pass: the terms' lowest
//     bit enters the test);
//   - W = 2^30 makes the terms themselves large beside inputs with bits down
//     to 2^-20 (three terms per candidate enter the bound).
// With a table per edge (edge weights) the largest term of each table enters
// the bound and the lowest bit of each the grid, so one edge's odd weight
// alone makes the same cases round (cases with a side weight below).
TEST(AcceleratedEdgeMessage, RunsTheReferenceKernelWhenASumWouldRound) {
  const Shape unitSize = kShapes[0];
  const Shape wholeNumbers = {"whole numbers", 100.0f, 1.0f, 0, 0, false,
                              EdgeMessagePath::kTwoStage};
  struct Case {
    std::string name;
    Shape shape;
    Energy energy;  // its weight on the opposite edge
    float largeEntry;  // 0: none, else opposite[7] takes it
    EdgeMessagePath path;
    float sideWeight = 0.0f;  // > 0: the weight of side edge A (kDownRight) or B (kUpLeft)
  };
  const Case cases[] = {
      {"unit-size, W = 1", unitSize, {24, 10, 1.0f}, 0, EdgeMessagePath::kTwoStage},
      {"unit-size and 2^20", unitSize, {24, 10, 1.0f}, 1048576.0f, EdgeMessagePath::kReference},
      {"whole numbers and 2^26, W = 1", wholeNumbers, {24, 10, 1.0f}, 67108864.0f,
       EdgeMessagePath::kTwoStage},
      {"whole numbers and 2^26, W = 2", wholeNumbers, {24, 10, 2.0f}, 67108864.0f,
       EdgeMessagePath::kTwoStage},
      {"whole numbers and 2^26, W = 0.1", wholeNumbers, {24, 10, 0.1f}, 67108864.0f,
       EdgeMessagePath::kReference},
      {"unit-size, W = 2^30", unitSize, {24, 10, 1073741824.0f}, 0, EdgeMessagePath::kReference},
      {"unit-size and 2^20, N = 16", unitSize, {16, 10, 1.0f}, 1048576.0f,
       EdgeMessagePath::kReference},
      {"whole numbers and 2^26, W = 0.1 on a side edge", wholeNumbers, {24, 10, 1.0f},
       67108864.0f, EdgeMessagePath::kReference, 0.1f},
      {"whole numbers and 2^26, W = 0.1 but on one side edge", wholeNumbers, {24, 10, 0.1f},
       67108864.0f, EdgeMessagePath::kReference, 1.0f},
      {"unit-size, W = 2^30 on a side edge", unitSize, {24, 10, 1.0f}, 0,
       EdgeMessagePath::kReference, 1073741824.0f},
  };
  for (const Case& c : cases) {
    const SmoothnessTable table(c.energy.labels, c.energy.truncation, c.energy.weight);
    const SmoothnessTable side(c.energy.labels, c.energy.truncation,
                               c.sideWeight > 0 ? c.sideWeight : c.energy.weight);
    TwoStageScratch scratch(c.energy.labels);
    InputDraw draw(c.shape, c.energy.labels, 77);
    EdgeInputs in = drawEdgeInputs(draw);
    if (c.largeEntry != 0) in.opposite[7] = c.largeEntry;
    for (const EdgeMessagePath path : expectEdgeMessageIsReference<MessageDirection::kDownRight>(
             {table, side, table}, scratch, in, c.name + ", DownRight")) {
      EXPECT_EQ(path, c.path) << c.name;
    }
    for (const EdgeMessagePath path : expectEdgeMessageIsReference<MessageDirection::kUpLeft>(
             {table, table, side}, scratch, in, c.name + ", UpLeft")) {
      EXPECT_EQ(path, c.path) << c.name;
    }
  }
}

// At label counts where the reference kernel (N^4 candidates) takes too
// long, the pruned search against the exhaustive one, which the tests above
// hold to the reference kernel: N = 256, the most labels, 255 (a last group
// of three) and 128.
TEST(AcceleratedEdgeMessage, PrunesToTheBitsOfTheExhaustiveSearchAtUpTo256Labels) {
  const EnergyCases energies[] = {{{256, 10, 1.0f}, 1}, {{256, 255, 1.7f}, 1},
                                  {{255, 40, 2.0f}, 1}, {{128, 10, 1.0f}, 1}};
  const Shape shapes[] = {kShapes[0], kShapes[3], kShapes[4]};
  for (const EnergyCases& energyCases : energies) {
    const Energy& e = energyCases.energy;
    const SmoothnessTable table(e.labels, e.truncation, e.weight);
    TwoStageScratch scratch(e.labels);
    for (const Shape& shape : shapes) {
      InputDraw draw(shape, e.labels, 3000);
      const EdgeInputs in = drawEdgeInputs(draw);
      const std::string label = nameOf(e) + ", " + shape.name;
      const int n = e.labels;
      forEachKernelPolicy([&](KernelPolicy policy) {
        for (const bool downRight : {true, false}) {
          const std::string run = label + ", " + kernelPolicyName(policy) +
                                  (downRight ? ", DownRight" : ", UpLeft");
          Floats exhaustive(n * n), pruned(n * n, 99.0f);
          const auto send = [&](TwoStageSearch search, Floats& out) {
            return downRight ? runAccelerated<MessageDirection::kDownRight>(in, table, scratch,
                                                                             search, out, run)
                             : runAccelerated<MessageDirection::kUpLeft>(in, table, scratch,
                                                                          search, out, run);
          };
          EXPECT_EQ(send(TwoStageSearch::kExhaustive, exhaustive), EdgeMessagePath::kTwoStage)
              << run;
          EXPECT_EQ(send(TwoStageSearch::kPruned, pruned), EdgeMessagePath::kTwoStage) << run;
          EXPECT_EQ(firstDifference(pruned, exhaustive), -1)
              << run << ": " << differenceText(pruned, exhaustive);
        }
      });
    }
  }
}

// The exactness test reads the kept magnitudes of the three N x N inputs,
// not the inputs: magnitudes that claim a larger entry, or one that is not
// finite, send the same inputs to the reference kernel (whose bits they
// then have).
TEST(AcceleratedEdgeMessage, TestsExactnessOnTheKeptMagnitudesOfItsMessageInputs) {
  const SmoothnessTable table(24, 10, 1.0f);
  TwoStageScratch scratch(24);
  InputDraw draw(kShapes[0], 24, 55);
  const EdgeInputs in = drawEdgeInputs(draw);
  Floats reference(24 * 24);
  canonicalEdgeMessage<MessageDirection::kUpLeft>(in.into(reference), table);
  struct Case {
    std::string name;
    float largest;  // claimed for sideMsgB
    EdgeMessagePath path;
  };
  const Case cases[] = {
      {"the true magnitudes", magnitudesOf(in.sideB).value[0], EdgeMessagePath::kTwoStage},
      {"an entry of 2^60 claimed", std::ldexp(1.0f, 60), EdgeMessagePath::kReference},
      {"an entry that is not finite", std::numeric_limits<float>::infinity(),
       EdgeMessagePath::kReference},
  };
  for (const Case& c : cases) {
    forEachKernelPolicy([&](KernelPolicy policy) {
      const Magnitudes opposite = magnitudesOf(in.opposite), sideA = magnitudesOf(in.sideA);
      Magnitudes sideB = magnitudesOf(in.sideB);
      sideB.value[0] = c.largest;
      Magnitudes written;
      Floats out(24 * 24, 99.0f);
      const EdgeMessagePath path = acceleratedCanonicalEdgeMessage<MessageDirection::kUpLeft>(
          in.into(out), {opposite.value, sideA.value, sideB.value, written.value}, table,
          scratch);
      const std::string label = c.name + ", " + kernelPolicyName(policy);
      EXPECT_EQ(path, c.path) << label;
      EXPECT_EQ(firstDifference(out, reference), -1) << label << ": "
                                                     << differenceText(out, reference);
    });
  }
}

// The magnitudes of a message: its largest magnitude (+inf when an entry is
// not finite) and its smallest nonzero one (0 when all are zero); a message
// of zeros, -0 included, has those of the zero-filled fields.
TEST(MeasureMessage, GivesTheLargestAndTheSmallestNonzeroMagnitude) {
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string name;
    Floats message;
    float largest, smallestNonzero;
  };
  const Case cases[] = {
      {"zeros", {0.0f, 0.0f, 0.0f}, 0.0f, 0.0f},
      {"zeros and -0", {0.0f, -0.0f, 0.0f, -0.0f}, 0.0f, 0.0f},
      {"signs", {-3.0f, 0.5f, 0.0f, 2.0f, -0.25f}, 3.0f, 0.25f},
      {"a subnormal", {1.0f, -tiny, 0.0f}, 1.0f, tiny},
      {"an infinity", {1.0f, -inf, 0.5f}, inf, 0.5f},
      {"a NaN", {1.0f, std::nanf(""), 0.5f}, inf, 0.5f},
  };
  for (const Case& c : cases) {
    const Magnitudes m = magnitudesOf(c.message);
    EXPECT_EQ(m.value[0], c.largest) << c.name;
    if (c.largest == inf) continue;  // the rest is not read for such a message
    EXPECT_EQ(m.value[1], c.smallestNonzero) << c.name;
  }
}

// Node kernels up to N = 256 (N^2 candidates per message).
TEST(AcceleratedNodeMessage, GivesTheBitsOfTheReferenceKernel) {
  std::vector<EnergyCases> energies(std::begin(kEnergies), std::end(kEnergies));
  energies.push_back({{256, 255, 1.7f}, 1});
  energies.push_back({{256, 10, 1.0f}, 1});
  energies.push_back({{255, 30, 0.1f}, 1});
  for (const EnergyCases& energyCases : energies) {
    const Energy& e = energyCases.energy;
    const int n = e.labels;
    const SmoothnessTable table(n, e.truncation, e.weight);
    for (const Shape& shape : kShapes) {
      for (int i = 0; i < 4 * energyCases.casesPerShape; ++i) {
        InputDraw draw(shape, n, 2000 + i);
        const Floats cost = draw.cost(), inA = draw.node(), inB = draw.node(), inC = draw.node();
        const Floats clusterA = draw.edge(), clusterB = draw.edge();
        const auto inputs = [&](Floats& out) {
          return NodeMessageInputs{cost.data(),     inA.data(),      inB.data(), inC.data(),
                                   clusterA.data(), clusterB.data(), out.data()};
        };
        Floats referenceDownRight(n), referenceUpLeft(n);
        canonicalNodeMessage<MessageDirection::kDownRight>(inputs(referenceDownRight), table);
        canonicalNodeMessage<MessageDirection::kUpLeft>(inputs(referenceUpLeft), table);
        forEachKernelPolicy([&](KernelPolicy policy) {
          Floats downRight(n, 99.0f), upLeft(n, 99.0f);
          acceleratedCanonicalNodeMessage<MessageDirection::kDownRight>(inputs(downRight), table);
          acceleratedCanonicalNodeMessage<MessageDirection::kUpLeft>(inputs(upLeft), table);
          const std::string label = nameOf(e) + ", " + shape.name + ", case " +
                                    std::to_string(i) + ", " + kernelPolicyName(policy);
          EXPECT_EQ(firstDifference(downRight, referenceDownRight), -1)
              << label << ", DownRight: " << differenceText(downRight, referenceDownRight);
          EXPECT_EQ(firstDifference(upLeft, referenceUpLeft), -1)
              << label << ", UpLeft: " << differenceText(upLeft, referenceUpLeft);
        });
      }
    }
  }
}

// Single-precision normalisation against the double-precision form, on
// entries of every magnitude, subnormal ones included, for counts that are
// powers of two (16, 256 entries) and counts that are not (N = 5, 24, 37:
// 5, 24, 37, 25, 576 and 1369 entries), where the mean is a rounded division.
TEST(MessageNormalisation, InSingleGivesTheBitsOfTheDoubleForm) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> significand(-2.0f, 2.0f);
  std::uniform_int_distribution<int> exponent(-149, 20);
  for (const int labels : {16, 5, 24, 37}) {
    for (int i = 0; i < 200; ++i) {
      const bool narrow = i % 2 == 0;  // half of the cases: magnitudes within a few binades
      const auto draw = [&](int size) {
        Floats v(size);
        for (float& x : v)
          x = std::ldexp(significand(rng), narrow ? exponent(rng) / 16 : exponent(rng));
        return v;
      };
      Floats node = draw(labels);
      Floats edge = draw(labels * labels);
      Floats nodeSingle = node;
      Floats edgeSingle = edge;
      normalizeCanonicalNodeMessage(node.data(), labels);
      normalizeCanonicalNodeMessageInSingle(nodeSingle.data(), labels);
      normalizeCanonicalEdgeMessage(edge.data(), labels);
      normalizeCanonicalEdgeMessageInSingle(edgeSingle.data(), labels);
      ASSERT_EQ(firstDifference(nodeSingle, node), -1) << labels << " labels, case " << i;
      ASSERT_EQ(firstDifference(edgeSingle, edge), -1) << labels << " labels, case " << i;
    }
  }
}

}  // namespace
}  // namespace kestrel::detail
