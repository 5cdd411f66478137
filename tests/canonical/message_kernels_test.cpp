// The reference message kernels and the accelerated ones, on inputs whose messages
// are known in closed form, for several label counts N, truncations T and
// weights W.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "canonical/accelerated_message_kernels.h"
#include "canonical/canonical_edge_message.h"
#include "canonical/canonical_node_message.h"
#include "canonical/message_normalisation.h"
#include "core/kernel_dispatch.h"
#include "core/smoothness.h"
#include "core/stereo_types.h"
#include "tests/support/kernel_policies.h"

namespace kestrel::detail {
namespace {

using Floats = std::vector<float>;

// The smoothness term of a run: N labels, truncation T, weight W.
struct Energy {
  int labels;
  int truncation;
  float weight;
};

std::string nameOf(const Energy& e) {
  return "N = " + std::to_string(e.labels) + ", T = " + std::to_string(e.truncation) +
         ", W = " + std::to_string(e.weight);
}

// Weights whose terms are whole numbers, so that the closed forms below are
// exact; the system's own energy first.
const Energy kExactEnergies[] = {{16, 10, 1.0f}, {2, 1, 1.0f}, {5, 2, 2.0f}, {24, 23, 1.0f},
                                 {37, 10, 2.0f}};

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

// Runs kernel with the scalar policy forced (or not) around it.
template <class Kernel>
auto withPolicy(KernelPolicy policy, Kernel kernel) {
  return [policy, kernel](const auto& in) {
    forceScalarKernels(policy == KernelPolicy::kScalar);
    kernel(in);
    forceScalarKernels(false);
  };
}

// Every node kernel: reference and accelerated, both directions, every runnable
// kernel policy, for the table's labels.
std::vector<NamedNodeKernel> nodeKernels(const SmoothnessTable& table) {
  using D = MessageDirection;
  std::vector<NamedNodeKernel> kernels = {
      {"reference DownRight",
       [&table](const NodeMessageInputs& in) { canonicalNodeMessage<D::kDownRight>(in, table); }},
      {"reference UpLeft",
       [&table](const NodeMessageInputs& in) { canonicalNodeMessage<D::kUpLeft>(in, table); }}};
  for (const KernelPolicy policy : runnableKernelPolicies()) {
    const std::string suffix = std::string(" (") + kernelPolicyName(policy) + ")";
    kernels.push_back({"accelerated DownRight" + suffix,
                       withPolicy(policy, [&table](const NodeMessageInputs& in) {
                         acceleratedCanonicalNodeMessage<D::kDownRight>(in, table);
                       })});
    kernels.push_back({"accelerated UpLeft" + suffix,
                       withPolicy(policy, [&table](const NodeMessageInputs& in) {
                         acceleratedCanonicalNodeMessage<D::kUpLeft>(in, table);
                       })});
  }
  return kernels;
}

// table: one for every edge of the cluster, or one per edge.
std::vector<NamedEdgeKernel> edgeKernels(const ClusterSmoothness& table) {
  using D = MessageDirection;
  std::vector<NamedEdgeKernel> kernels = {
      {"reference DownRight",
       [table](const EdgeMessageInputs& in) { canonicalEdgeMessage<D::kDownRight>(in, table); }},
      {"reference UpLeft",
       [table](const EdgeMessageInputs& in) { canonicalEdgeMessage<D::kUpLeft>(in, table); }}};
  const auto scratch = std::make_shared<TwoStageScratch>(table.labels());
  for (const KernelPolicy policy : runnableKernelPolicies()) {
    const std::string suffix = std::string(" (") + kernelPolicyName(policy) + ")";
    kernels.push_back({"accelerated DownRight" + suffix,
                       withPolicy(policy, [table, scratch](const EdgeMessageInputs& in) {
                         acceleratedCanonicalEdgeMessage<D::kDownRight>(in, table, *scratch);
                       })});
    kernels.push_back({"accelerated UpLeft" + suffix,
                       withPolicy(policy, [table, scratch](const EdgeMessageInputs& in) {
                         acceleratedCanonicalEdgeMessage<D::kUpLeft>(in, table, *scratch);
                       })});
  }
  return kernels;
}

// A node message's inputs, every one N (or N x N) copies of a value.
struct NodeOperands {
  Floats cost, inA, inB, inC, clusterA, clusterB;
  NodeOperands(int labels, float costValue)
      : cost(labels, costValue),
        inA(labels, 0.0f),
        inB(labels, 0.0f),
        inC(labels, 0.0f),
        clusterA(labels * labels, 0.0f),
        clusterB(labels * labels, 0.0f) {}
  NodeMessageInputs into(Floats& out) const {
    return {cost.data(), inA.data(), inB.data(), inC.data(), clusterA.data(), clusterB.data(),
            out.data()};
  }
};

TEST(NodeMessageKernels, AreZeroWhenEveryInputIsZero) {
  for (const Energy& e : kExactEnergies) {
    const SmoothnessTable table(e.labels, e.truncation, e.weight);
    const NodeOperands zero(e.labels, 0.0f);
    for (const NamedNodeKernel& kernel : nodeKernels(table)) {
      Floats out(e.labels, 7.0f);
      kernel.run(zero.into(out));
      for (int l = 0; l < e.labels; ++l) {
        ASSERT_EQ(out[l], 0.0f) << nameOf(e) << ", " << kernel.name << ", label " << l;
      }
    }
  }
}

// With only the sender's costs present the message is the lower envelope of
// the costs under the truncated-linear term, made mean-free and halved. The
// costs are whole numbers, so every step is exact.
TEST(NodeMessageKernels, AreTheLowerEnvelopeOfTheSenderCosts) {
  const SmoothnessTable table(16, 10, 1.0f);
  NodeOperands operands(16, 0.0f);
  operands.cost = {19, 4, 25, 25, 25, 25, 11, 25, 25, 25, 25, 25, 25, 2, 25, 25};
  Floats envelope(16);
  float sum = 0.0f;
  for (int l = 0; l < 16; ++l) {
    envelope[l] = operands.cost[0] + table(l, 0);
    for (int k = 1; k < 16; ++k) {
      envelope[l] = std::min(envelope[l], operands.cost[k] + table(l, k));
    }
    sum += envelope[l];
  }
  ASSERT_EQ(envelope[1], 4.0f);  // the costs of 1 and 13 shape it
  ASSERT_EQ(envelope[9], 6.0f);
  for (const NamedNodeKernel& kernel : nodeKernels(table)) {
    Floats out(16);
    kernel.run(operands.into(out));
    for (int l = 0; l < 16; ++l) {
      EXPECT_EQ(out[l], 0.5f * (envelope[l] - sum / 16.0f)) << kernel.name << ", label " << l;
    }
  }
}

// N running sums of 17.5 are exact (not for every value: 16 additions of
// 26.1f round, and leave entries of about 1e-6).
TEST(NodeMessageKernels, AreZeroForASenderWhoseCostsAreEqual) {
  for (const Energy& e : kExactEnergies) {
    const SmoothnessTable table(e.labels, e.truncation, e.weight);
    const NodeOperands operands(e.labels, 17.5f);
    for (const NamedNodeKernel& kernel : nodeKernels(table)) {
      Floats out(e.labels);
      kernel.run(operands.into(out));
      for (int l = 0; l < e.labels; ++l) {
        ASSERT_EQ(out[l], 0.0f) << nameOf(e) << ", " << kernel.name << ", label " << l;
      }
    }
  }
}

// With every input zero an edge message is, before normalisation, the
// smoothness of the receiving edge itself: the pair (x', y') = (x, y) pays
// S(x, y), and no other pair pays less (S is a metric: min(a + b, T) <=
// min(a, T) + min(b, T)). At N = 16, T = 10, W = 1 those 256 values sum to
// 1290 (16 zeros on the diagonal, 2 (16 - d) pairs at distance d), so the
// entry is 0.5 * (S(x, y) - 1290 / 256), exact in single precision; in
// general the mean is the whole-number sum over N^2, rounded once.
TEST(EdgeMessageKernels, AreTheNormalisedSmoothnessProfileWhenEveryInputIsZero) {
  for (const Energy& e : kExactEnergies) {
    const int n = e.labels;
    const SmoothnessTable table(n, e.truncation, e.weight);
    double sum = 0.0;
    for (int d = 1; d < n; ++d) sum += 2.0 * (n - d) * table(0, d);
    const float mean = static_cast<float>(sum / (n * n));
    if (n == 16) {
      ASSERT_EQ(mean, 1290.0f / 256.0f);
    }
    const Floats zero(n, 0.0f);
    const Floats zeroTable(n * n, 0.0f);
    for (const NamedEdgeKernel& kernel : edgeKernels(table)) {
      Floats out(n * n, 7.0f);
      kernel.run({zero.data(), zero.data(), zero.data(), zero.data(), zero.data(), zero.data(),
                  zeroTable.data(), zeroTable.data(), zeroTable.data(), zero.data(), zero.data(),
                  out.data()});
      for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
          const float expected =
              0.5f * static_cast<float>(static_cast<double>(table(x, y)) - mean);
          ASSERT_EQ(out[n * x + y], expected)
              << nameOf(e) << ", " << kernel.name << ", entry (" << x << ", " << y << ")";
        }
      }
    }
  }
}

// Edge weights: each edge of the cluster adds the term of its own table.
// With the data costs of a' and b' (quarters) as the only other inputs, the
// entry (x, y) before normalisation is
//   min over (x', y') of costFarA[x'] + costFarB[y'] + Sa(x, x') + So(x', y') + Sb(y, y'),
// every sum exact; the tables have weights 1/2, 2 and 1/4, and the entries
// change when two edges trade tables.
TEST(EdgeMessageKernels, AddTheTermOfEachEdgesOwnTable) {
  const int n = 5;
  const SmoothnessTable sideA(n, 3, 0.5f), opposite(n, 3, 2.0f), sideB(n, 3, 0.25f);
  const Floats costA = {1.25f, 0.0f, 3.5f, 2.0f, 0.75f}, costB = {0.5f, 2.75f, 0.0f, 1.0f, 4.0f};
  const auto cheapest = [&](const SmoothnessTable& sa, const SmoothnessTable& so,
                            const SmoothnessTable& sb) {
    Floats entries(n * n);
    for (int x = 0; x < n; ++x) {
      for (int y = 0; y < n; ++y) {
        double least = std::numeric_limits<double>::infinity();
        for (int xp = 0; xp < n; ++xp)
          for (int yp = 0; yp < n; ++yp)
            least = std::min(least, static_cast<double>(costA[xp]) + costB[yp] + sa(x, xp) +
                                        so(xp, yp) + sb(y, yp));
        entries[n * x + y] = static_cast<float>(least);
      }
    }
    normalizeCanonicalEdgeMessage(entries.data(), n);
    return entries;
  };
  const Floats expected = cheapest(sideA, opposite, sideB);
  ASSERT_NE(expected, cheapest(sideB, opposite, sideA));
  ASSERT_NE(expected, cheapest(opposite, sideA, sideB));
  const Floats zero(n, 0.0f);
  const Floats zeroTable(n * n, 0.0f);
  for (const NamedEdgeKernel& kernel : edgeKernels({opposite, sideA, sideB})) {
    Floats out(n * n, 7.0f);
    kernel.run({zero.data(), zero.data(), zero.data(), zero.data(), zero.data(), zero.data(),
                zeroTable.data(), zeroTable.data(), zeroTable.data(), costA.data(), costB.data(),
                out.data()});
    EXPECT_EQ(out, expected) << kernel.name;
  }
}

// 2l has the mean N - 1, exactly, so the entries become l - (N - 1) / 2.
TEST(MessageNormalisation, TurnsTwiceTheLabelIntoTheLabelLessHalfTheLastLabel) {
  for (const int labels : {2, 5, 16, 37, 256}) {
    for (auto normalise :
         {normalizeCanonicalNodeMessage, normalizeCanonicalNodeMessageInSingle}) {
      Floats message(labels);
      for (int l = 0; l < labels; ++l) message[l] = 2.0f * l;
      normalise(message.data(), labels);
      for (int l = 0; l < labels; ++l) {
        ASSERT_EQ(message[l], l - 0.5f * (labels - 1)) << labels << " labels, label " << l;
      }
    }
  }
}

// Constants whose running sums are exact in single precision.
TEST(MessageNormalisation, TurnsAConstantMessageIntoZero) {
  for (const int labels : {5, 16, 37}) {
    for (auto normalise :
         {normalizeCanonicalNodeMessage, normalizeCanonicalNodeMessageInSingle}) {
      Floats message(labels, -3.25f);
      normalise(message.data(), labels);
      for (const float entry : message) ASSERT_EQ(entry, 0.0f) << labels << " labels";
    }
    for (auto normalise :
         {normalizeCanonicalEdgeMessage, normalizeCanonicalEdgeMessageInSingle}) {
      Floats message(labels * labels, 2.5f);
      normalise(message.data(), labels);
      for (const float entry : message) ASSERT_EQ(entry, 0.0f) << labels << " labels";
    }
  }
}

// Deterministic values in [-8, 8).
struct Values {
  uint32_t state;
  float next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 16.0f - 8.0f;
  }
  Floats node(int labels) {
    Floats v(labels);
    for (float& x : v) x = next();
    return v;
  }
  Floats symmetricTable(int labels) {
    Floats t(labels * labels);
    for (int x = 0; x < labels; ++x) {
      for (int y = 0; y <= x; ++y) t[labels * x + y] = t[labels * y + x] = next();
    }
    return t;
  }
};

// Both directions read the cluster tables transposed; on symmetric tables
// they give the same message.
TEST(NodeMessageKernels, AgreeInBothDirectionsOnSymmetricClusterTables) {
  for (const Energy& e : {Energy{16, 10, 1.0f}, Energy{5, 3, 1.7f}}) {
    const int n = e.labels;
    const SmoothnessTable table(n, e.truncation, e.weight);
    Values values{11};
    const Floats cost = values.node(n), inA = values.node(n), inB = values.node(n),
                 inC = values.node(n);
    const Floats clusterA = values.symmetricTable(n), clusterB = values.symmetricTable(n);
    Floats downRight(n), upLeft(n);
    canonicalNodeMessage<MessageDirection::kDownRight>(
        {cost.data(), inA.data(), inB.data(), inC.data(), clusterA.data(), clusterB.data(),
         downRight.data()},
        table);
    canonicalNodeMessage<MessageDirection::kUpLeft>({cost.data(), inA.data(), inB.data(),
                                                     inC.data(), clusterA.data(),
                                                     clusterB.data(), upLeft.data()},
                                                    table);
    EXPECT_EQ(downRight, upLeft) << nameOf(e);
  }
}

TEST(EdgeMessageKernels, AgreeInBothDirectionsOnSymmetricSideTables) {
  for (const Energy& e : {Energy{16, 10, 1.0f}, Energy{5, 3, 1.7f}}) {
    const int n = e.labels;
    const SmoothnessTable table(n, e.truncation, e.weight);
    Values values{12};
    const Floats a1 = values.node(n), a2 = values.node(n), b1 = values.node(n),
                 b2 = values.node(n);
    const Floats correctionA = values.node(n), correctionB = values.node(n);
    const Floats costA = values.node(n), costB = values.node(n);
    Floats opposite(n * n);
    for (float& v : opposite) v = values.next();  // read the same way by both kernels
    const Floats sideA = values.symmetricTable(n), sideB = values.symmetricTable(n);
    Floats downRight(n * n), upLeft(n * n);
    const EdgeMessageInputs in{a1.data(),       a2.data(),          b1.data(),
                               b2.data(),       correctionA.data(), correctionB.data(),
                               opposite.data(), sideA.data(),       sideB.data(),
                               costA.data(),    costB.data(),       downRight.data()};
    canonicalEdgeMessage<MessageDirection::kDownRight>(in, table);
    EdgeMessageInputs upLeftIn = in;
    upLeftIn.out = upLeft.data();
    canonicalEdgeMessage<MessageDirection::kUpLeft>(upLeftIn, table);
    EXPECT_EQ(downRight, upLeft) << nameOf(e);
  }
}

}  // namespace
}  // namespace kestrel::detail
