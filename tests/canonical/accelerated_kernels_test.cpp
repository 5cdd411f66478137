// The accelerated kernels against the reference ones, bit for bit, on random inputs
// shaped like the messages of a real run.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "canonical/canonical_edge_message.h"
#include "canonical/canonical_node_message.h"
#include "canonical/accelerated_message_kernels.h"
#include "canonical/message_normalisation.h"
#include "core/cost_volume.h"
#include "core/stereo_types.h"
#include "tests/support/kernel_policies.h"

namespace kestrel::detail {
namespace {

using NodeVector = std::array<float, kLabelCount>;
using PairTable = std::array<float, kPairCount>;

// Index of the first entry whose bits differ, or -1.
template <std::size_t N>
int firstDifference(const std::array<float, N>& a, const std::array<float, N>& b) {
  for (std::size_t i = 0; i < N; ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<int>(i);
  }
  return -1;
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
  InputDraw(const Shape& shape, uint32_t seed) : shape_(shape), rng_(seed) {}

  // Data costs as the intensity volume makes them: min(d, 30) * 0.87 of a
  // whole number of thirds, a few of them zero.
  NodeVector cost() {
    NodeVector v;
    std::uniform_int_distribution<int> thirds(0, 120);
    for (float& x : v)
      x = thirds(rng_) < 6 ? 0.0f : truncatedCost(static_cast<float>(thirds(rng_) / 3.0));
    return finish(v);
  }
  // A normalised (mean-free, halved) node message.
  NodeVector node() {
    NodeVector v = raw<kLabelCount>();
    normalizeCanonicalNodeMessage(v.data());
    return finish(v);
  }
  PairTable edge() {
    PairTable v = raw<kPairCount>();
    normalizeCanonicalEdgeMessage(v.data());
    return finish(v);
  }

 private:
  template <std::size_t N>
  std::array<float, N> raw() {
    const float scale = shape_.scale > 0
                            ? shape_.scale
                            : std::ldexp(1.0f, std::uniform_int_distribution<int>(-8, 5)(rng_));
    std::uniform_real_distribution<float> value(-scale, scale);
    std::array<float, N> v;
    for (float& x : v) x = value(rng_);
    return v;
  }
  template <std::size_t N>
  std::array<float, N> finish(std::array<float, N> v) {
    std::uniform_int_distribution<std::size_t> entry(0, N - 1);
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
  std::mt19937 rng_;
};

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

constexpr int kCasesPerShape = 10;

struct EdgeInputs {
  NodeVector a1, a2, b1, b2, correctionA, correctionB, costA, costB;
  PairTable opposite, sideA, sideB;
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

template <MessageDirection D>
void expectAcceleratedEdgeMessageIsReference(const Shape& shape, const EdgeInputs& in,
                                    const std::string& label) {
  PairTable reference;
  canonicalEdgeMessage<D>({in.a1.data(), in.a2.data(), in.b1.data(), in.b2.data(),
                           in.correctionA.data(), in.correctionB.data(), in.opposite.data(),
                           in.sideA.data(), in.sideB.data(), in.costA.data(), in.costB.data(),
                           reference.data()});
  forEachKernelPolicy([&](KernelPolicy policy) {
    PairTable accelerated;
    accelerated.fill(99.0f);
    const EdgeMessagePath path = acceleratedCanonicalEdgeMessage<D>(
        {in.a1.data(), in.a2.data(), in.b1.data(), in.b2.data(), in.correctionA.data(),
         in.correctionB.data(), in.opposite.data(), in.sideA.data(), in.sideB.data(),
         in.costA.data(), in.costB.data(), accelerated.data()});
    EXPECT_EQ(path, shape.expectedPath) << label << ", " << kernelPolicyName(policy);
    const int differs = firstDifference(accelerated, reference);
    EXPECT_EQ(differs, -1) << label << ", " << kernelPolicyName(policy) << ": entry " << differs
                           << " is " << (differs < 0 ? 0 : accelerated[differs]) << " instead of "
                           << (differs < 0 ? 0 : reference[differs]);
  });
}

TEST(AcceleratedEdgeMessage, GivesTheBitsOfTheReferenceKernel) {
  for (const Shape& shape : kShapes) {
    for (int i = 0; i < kCasesPerShape; ++i) {
      InputDraw draw(shape, 1000 + i);
      const EdgeInputs in = drawEdgeInputs(draw);
      const std::string label = shape.name + ", case " + std::to_string(i);
      expectAcceleratedEdgeMessageIsReference<MessageDirection::kDownRight>(shape, in,
                                                                   label + ", DownRight");
      expectAcceleratedEdgeMessageIsReference<MessageDirection::kUpLeft>(shape, in, label + ", UpLeft");
    }
  }
}

// A sum that would round needs very different magnitudes: one large entry
// (2^20) beside entries with bits down to 2^-20 or so.
TEST(AcceleratedEdgeMessage, RunsTheReferenceKernelWhenASumWouldRound) {
  const Shape shape = kShapes[0];
  InputDraw draw(shape, 77);
  EdgeInputs in = drawEdgeInputs(draw);
  in.opposite[37] = 1048576.0f;
  expectAcceleratedEdgeMessageIsReference<MessageDirection::kDownRight>(
      {"huge entry", 1, 0, 0, 0, false, EdgeMessagePath::kReference}, in, "huge entry");
}

TEST(AcceleratedNodeMessage, GivesTheBitsOfTheReferenceKernel) {
  for (const Shape& shape : kShapes) {
    for (int i = 0; i < 4 * kCasesPerShape; ++i) {
      InputDraw draw(shape, 2000 + i);
      const NodeVector cost = draw.cost(), inA = draw.node(), inB = draw.node(), inC = draw.node();
      const PairTable clusterA = draw.edge(), clusterB = draw.edge();
      NodeVector referenceDownRight, referenceUpLeft;
      canonicalNodeMessage<MessageDirection::kDownRight>(
          {cost.data(), inA.data(), inB.data(), inC.data(), clusterA.data(), clusterB.data(),
           referenceDownRight.data()});
      canonicalNodeMessage<MessageDirection::kUpLeft>({cost.data(), inA.data(), inB.data(),
                                                       inC.data(), clusterA.data(), clusterB.data(),
                                                       referenceUpLeft.data()});
      forEachKernelPolicy([&](KernelPolicy policy) {
        NodeVector downRight, upLeft;
        acceleratedCanonicalNodeMessage<MessageDirection::kDownRight>(
            {cost.data(), inA.data(), inB.data(), inC.data(), clusterA.data(), clusterB.data(),
             downRight.data()});
        acceleratedCanonicalNodeMessage<MessageDirection::kUpLeft>(
            {cost.data(), inA.data(), inB.data(), inC.data(), clusterA.data(), clusterB.data(),
             upLeft.data()});
        const std::string label =
            shape.name + ", case " + std::to_string(i) + ", " + kernelPolicyName(policy);
        EXPECT_EQ(firstDifference(downRight, referenceDownRight), -1) << label << ", DownRight";
        EXPECT_EQ(firstDifference(upLeft, referenceUpLeft), -1) << label << ", UpLeft";
      });
    }
  }
}

// Single-precision normalisation against the double-precision form, on
// entries of every magnitude, subnormal ones included.
TEST(MessageNormalisation, InSingleGivesTheBitsOfTheDoubleForm) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> significand(-2.0f, 2.0f);
  std::uniform_int_distribution<int> exponent(-149, 20);
  for (int i = 0; i < 200; ++i) {
    const bool narrow = i % 2 == 0;  // half of the cases: magnitudes within a few binades
    NodeVector node;
    PairTable edge;
    for (float& x : node)
      x = std::ldexp(significand(rng), narrow ? exponent(rng) / 16 : exponent(rng));
    for (float& x : edge)
      x = std::ldexp(significand(rng), narrow ? exponent(rng) / 16 : exponent(rng));
    NodeVector nodeSingle = node;
    PairTable edgeSingle = edge;
    normalizeCanonicalNodeMessage(node.data());
    normalizeCanonicalNodeMessageInSingle(nodeSingle.data());
    normalizeCanonicalEdgeMessage(edge.data());
    normalizeCanonicalEdgeMessageInSingle(edgeSingle.data());
    ASSERT_EQ(firstDifference(nodeSingle, node), -1) << "case " << i;
    ASSERT_EQ(firstDifference(edgeSingle, edge), -1) << "case " << i;
  }
}

}  // namespace
}  // namespace kestrel::detail
