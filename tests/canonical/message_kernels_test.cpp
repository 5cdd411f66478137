// The reference message kernels and the accelerated ones, on inputs whose messages
// are known in closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "canonical/canonical_edge_message.h"
#include "canonical/canonical_node_message.h"
#include "canonical/accelerated_message_kernels.h"
#include "canonical/message_normalisation.h"
#include "core/kernel_dispatch.h"
#include "core/stereo_types.h"
#include "tests/support/test_support.h"

namespace kestrel::detail {
namespace {

using NodeVector = std::array<float, kLabelCount>;
using PairTable = std::array<float, kPairCount>;

using NodeKernel = std::function<void(const NodeMessageInputs&)>;
using EdgeKernel = std::function<void(const EdgeMessageInputs&)>;

struct NamedNodeKernel {
  std::string name;
  NodeKernel run;
};
struct NamedEdgeKernel {
  std::string name;
  EdgeKernel run;
};

// Every node kernel: reference and accelerated, both directions, every runnable
// kernel policy.
std::vector<NamedNodeKernel> nodeKernels() {
  std::vector<NamedNodeKernel> kernels = {
      {"reference DownRight", canonicalNodeMessage<MessageDirection::kDownRight>},
      {"reference UpLeft", canonicalNodeMessage<MessageDirection::kUpLeft>}};
  for (const KernelPolicy policy : runnableKernelPolicies()) {
    const std::string suffix = std::string(" (") + kernelPolicyName(policy) + ")";
    const auto withPolicy = [policy](auto kernel) {
      return [policy, kernel](auto... args) {
        forceScalarKernels(policy == KernelPolicy::kScalar);
        kernel(args...);
        forceScalarKernels(false);
      };
    };
    kernels.push_back({"accelerated DownRight" + suffix, withPolicy([](auto... args) {
                         acceleratedCanonicalNodeMessage<MessageDirection::kDownRight>(args...);
                       })});
    kernels.push_back({"accelerated UpLeft" + suffix, withPolicy([](auto... args) {
                         acceleratedCanonicalNodeMessage<MessageDirection::kUpLeft>(args...);
                       })});
  }
  return kernels;
}

std::vector<NamedEdgeKernel> edgeKernels() {
  std::vector<NamedEdgeKernel> kernels = {
      {"reference DownRight", canonicalEdgeMessage<MessageDirection::kDownRight>},
      {"reference UpLeft", canonicalEdgeMessage<MessageDirection::kUpLeft>}};
  for (const KernelPolicy policy : runnableKernelPolicies()) {
    const std::string suffix = std::string(" (") + kernelPolicyName(policy) + ")";
    const auto withPolicy = [policy](auto kernel) {
      return [policy, kernel](auto... args) {
        forceScalarKernels(policy == KernelPolicy::kScalar);
        kernel(args...);
        forceScalarKernels(false);
      };
    };
    kernels.push_back({"accelerated DownRight" + suffix, withPolicy([](auto... args) {
                         acceleratedCanonicalEdgeMessage<MessageDirection::kDownRight>(args...);
                       })});
    kernels.push_back({"accelerated UpLeft" + suffix, withPolicy([](auto... args) {
                         acceleratedCanonicalEdgeMessage<MessageDirection::kUpLeft>(args...);
                       })});
  }
  return kernels;
}

using test_support::smoothness;

TEST(NodeMessageKernels, AreZeroWhenEveryInputIsZero) {
  const NodeVector zero{};
  const PairTable zeroTable{};
  for (const NamedNodeKernel& kernel : nodeKernels()) {
    NodeVector out;
    out.fill(7.0f);
    kernel.run({zero.data(), zero.data(), zero.data(), zero.data(), zeroTable.data(),
               zeroTable.data(), out.data()});
    for (int l = 0; l < kLabelCount; ++l) EXPECT_EQ(out[l], 0.0f) << kernel.name << ", label " << l;
  }
}

// With every input zero an edge message is, before normalisation, the
// smoothness of the receiving edge itself: the pair (x', y') = (x, y) pays
// min(|x - y|, 10). Those 256 values sum to 1290 (16 zeros on the diagonal,
// 2 (16 - d) pairs at distance d), so the normalised entry is
// 0.5 * (min(|x - y|, 10) - 1290 / 256), exact in single precision.
TEST(EdgeMessageKernels, AreTheNormalisedSmoothnessProfileWhenEveryInputIsZero) {
  const NodeVector zero{};
  const PairTable zeroTable{};
  const float mean = 1290.0f / 256.0f;
  for (const NamedEdgeKernel& kernel : edgeKernels()) {
    PairTable out{};
    kernel.run({zero.data(), zero.data(), zero.data(), zero.data(), zero.data(), zero.data(),
               zeroTable.data(), zeroTable.data(), zeroTable.data(), zero.data(), zero.data(),
               out.data()});
    for (int x = 0; x < kLabelCount; ++x) {
      for (int y = 0; y < kLabelCount; ++y) {
        ASSERT_EQ(out[kLabelCount * x + y], 0.5f * (smoothness(x, y) - mean))
            << kernel.name << ", entry (" << x << ", " << y << ")";
      }
    }
  }
}

// With only the sender's costs present the message is the lower envelope of
// the costs under the truncated-linear term, made mean-free and halved. The
// costs are whole numbers, so every step is exact.
TEST(NodeMessageKernels, AreTheLowerEnvelopeOfTheSenderCosts) {
  const NodeVector cost = {19, 4, 25, 25, 25, 25, 11, 25, 25, 25, 25, 25, 25, 2, 25, 25};
  NodeVector envelope;
  float sum = 0.0f;
  for (int l = 0; l < kLabelCount; ++l) {
    envelope[l] = cost[0] + smoothness(l, 0);
    for (int k = 1; k < kLabelCount; ++k)
      envelope[l] = std::min(envelope[l], cost[k] + smoothness(l, k));
    sum += envelope[l];
  }
  ASSERT_EQ(envelope[1], 4.0f);  // the costs of 1 and 13 shape it
  ASSERT_EQ(envelope[9], 6.0f);
  const NodeVector zero{};
  const PairTable zeroTable{};
  for (const NamedNodeKernel& kernel : nodeKernels()) {
    NodeVector out;
    kernel.run({cost.data(), zero.data(), zero.data(), zero.data(), zeroTable.data(),
               zeroTable.data(), out.data()});
    for (int l = 0; l < kLabelCount; ++l) {
      EXPECT_EQ(out[l], 0.5f * (envelope[l] - sum / 16.0f)) << kernel.name << ", label " << l;
    }
  }
}

// The running sum of 16 equal entries is exact for 17.5 (not for every
// value: 16 additions of 26.1f round, and leave entries of about 1e-6).
TEST(NodeMessageKernels, AreZeroForASenderWhoseCostsAreEqual) {
  NodeVector cost;
  cost.fill(17.5f);
  const NodeVector zero{};
  const PairTable zeroTable{};
  for (const NamedNodeKernel& kernel : nodeKernels()) {
    NodeVector out;
    kernel.run({cost.data(), zero.data(), zero.data(), zero.data(), zeroTable.data(),
               zeroTable.data(), out.data()});
    for (int l = 0; l < kLabelCount; ++l) EXPECT_EQ(out[l], 0.0f) << kernel.name << ", label " << l;
  }
}

TEST(MessageNormalisation, TurnsTwiceTheLabelIntoTheLabelLessSevenAndAHalf) {
  for (auto normalise : {normalizeCanonicalNodeMessage, normalizeCanonicalNodeMessageInSingle}) {
    NodeVector message;
    for (int l = 0; l < kLabelCount; ++l) message[l] = 2.0f * l;
    normalise(message.data());
    for (int l = 0; l < kLabelCount; ++l) EXPECT_EQ(message[l], l - 7.5f) << "label " << l;
  }
}

// Constants whose running sums are exact in single precision.
TEST(MessageNormalisation, TurnsAConstantMessageIntoZero) {
  NodeVector node;
  node.fill(-3.25f);
  PairTable edge;
  edge.fill(2.5f);
  for (auto normalise : {normalizeCanonicalNodeMessage, normalizeCanonicalNodeMessageInSingle}) {
    NodeVector message = node;
    normalise(message.data());
    for (const float entry : message) EXPECT_EQ(entry, 0.0f);
  }
  for (auto normalise : {normalizeCanonicalEdgeMessage, normalizeCanonicalEdgeMessageInSingle}) {
    PairTable message = edge;
    normalise(message.data());
    for (const float entry : message) ASSERT_EQ(entry, 0.0f);
  }
}

// Deterministic values in [-8, 8).
struct Values {
  uint32_t state;
  float next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 16.0f - 8.0f;
  }
  NodeVector node() {
    NodeVector v;
    for (float& x : v) x = next();
    return v;
  }
  PairTable symmetricTable() {
    PairTable t;
    for (int x = 0; x < kLabelCount; ++x) {
      for (int y = 0; y <= x; ++y) t[kLabelCount * x + y] = t[kLabelCount * y + x] = next();
    }
    return t;
  }
};

TEST(NodeMessageKernels, AgreeInBothDirectionsOnSymmetricClusterTables) {
  Values values{11};
  const NodeVector cost = values.node(), inA = values.node(), inB = values.node(),
                   inC = values.node();
  const PairTable clusterA = values.symmetricTable(), clusterB = values.symmetricTable();
  NodeVector downRight, upLeft;
  canonicalNodeMessage<MessageDirection::kDownRight>({cost.data(), inA.data(), inB.data(),
                                                      inC.data(), clusterA.data(), clusterB.data(),
                                                      downRight.data()});
  canonicalNodeMessage<MessageDirection::kUpLeft>({cost.data(), inA.data(), inB.data(), inC.data(),
                                                   clusterA.data(), clusterB.data(),
                                                   upLeft.data()});
  EXPECT_EQ(downRight, upLeft);
}

TEST(EdgeMessageKernels, AgreeInBothDirectionsOnSymmetricSideTables) {
  Values values{12};
  const NodeVector a1 = values.node(), a2 = values.node(), b1 = values.node(), b2 = values.node();
  const NodeVector correctionA = values.node(), correctionB = values.node();
  const NodeVector costA = values.node(), costB = values.node();
  PairTable opposite;
  for (float& v : opposite) v = values.next();  // read the same way by both kernels
  const PairTable sideA = values.symmetricTable(), sideB = values.symmetricTable();
  PairTable downRight, upLeft;
  canonicalEdgeMessage<MessageDirection::kDownRight>(
      {a1.data(), a2.data(), b1.data(), b2.data(), correctionA.data(), correctionB.data(),
       opposite.data(), sideA.data(), sideB.data(), costA.data(), costB.data(), downRight.data()});
  canonicalEdgeMessage<MessageDirection::kUpLeft>(
      {a1.data(), a2.data(), b1.data(), b2.data(), correctionA.data(), correctionB.data(),
       opposite.data(), sideA.data(), sideB.data(), costA.data(), costB.data(), upLeft.data()});
  EXPECT_EQ(downRight, upLeft);
}

}  // namespace
}  // namespace kestrel::detail
