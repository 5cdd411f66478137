// Node message kernels: masking, exact minimum, and the two directions
// of the cluster messages.
#include "hierarchical/node_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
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

using NodeKernel = void (*)(const NodeMessageInputs&, const NodeCandidates<const uint8_t*>&,
                           const SmoothnessTable&);

struct KernelCase {
  std::string name;
  NodeKernel kernel;
  bool senderIsAnchor;  // cluster entry for (sender k, receiver l) at 16k + l, else 16l + k
};

const KernelCase kKernels[] = {
    {"DownRight", sendNodeMessage<MessageDirection::kDownRight>, true},
    {"UpLeft", sendNodeMessage<MessageDirection::kUpLeft>, false},
};

int clusterEntry(const KernelCase& c, int k, int l) {
  return c.senderIsAnchor ? 16 * k + l : 16 * l + k;
}

// Inputs of one node message.
struct NodeInputs {
  Vector cost{}, inA{}, inB{}, inC{};
  Mask senderMask{}, receiverMask{};
  Table clusterA{}, clusterB{};

  void send(NodeKernel kernel, float* out) const {
    kernel({cost.data(), inA.data(), inB.data(), inC.data(), clusterA.data(), clusterB.data(),
            out},
           {senderMask.data(), receiverMask.data()}, defaultSmoothness());
  }
};

// Multiples of 1/4 (quarter): every sum the kernels form of a few of them
// is exact in single precision, so the expected values do not depend on
// rounding.
NodeInputs randomQuarterInputs(std::mt19937& rng) {
  NodeInputs in;
  for (int k = 0; k < kLabels; ++k) {
    in.cost[k] = quarter(rng, 0, 26);
    in.inA[k] = quarter(rng, -5, 5);
    in.inB[k] = quarter(rng, -5, 5);
    in.inC[k] = quarter(rng, -5, 5);
  }
  for (int i = 0; i < kPairs; ++i) {
    in.clusterA[i] = quarter(rng, -5, 5);
    in.clusterB[i] = quarter(rng, -5, 5);
  }
  in.senderMask.fill(1);
  in.receiverMask.fill(1);
  return in;
}

class NodeMessageKernelTest : public testing::TestWithParam<KernelCase> {};

TEST_P(NodeMessageKernelTest, KeepsInactiveReceiverEntriesAndNeverReadsInactiveSenderLabels) {
  const KernelCase& c = GetParam();
  std::mt19937 rng(11);
  NodeInputs in = randomQuarterInputs(rng);
  in.senderMask = maskOf("0110010001011000");
  in.receiverMask = maskOf("1000110000100011");
  const float sentinel = 777.0f;

  Vector clean;
  clean.fill(sentinel);
  in.send(c.kernel, clean.data());

  // Everything that belongs to an inactive sender label becomes NaN; a read
  // of any of it would show in the active entries.
  NodeInputs poisoned = in;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int k = 0; k < kLabels; ++k) {
    if (in.senderMask[k] != 0) continue;
    poisoned.cost[k] = poisoned.inA[k] = poisoned.inB[k] = poisoned.inC[k] = nan;
    for (int l = 0; l < kLabels; ++l) {
      poisoned.clusterA[clusterEntry(c, k, l)] = nan;
      poisoned.clusterB[clusterEntry(c, k, l)] = nan;
    }
  }
  Vector withPoison;
  withPoison.fill(sentinel);
  poisoned.send(c.kernel, withPoison.data());

  for (int l = 0; l < kLabels; ++l) {
    if (in.receiverMask[l] == 0) {
      EXPECT_EQ(clean[l], sentinel) << "inactive receiver label " << l;
      EXPECT_EQ(withPoison[l], sentinel) << "inactive receiver label " << l;
    } else {
      EXPECT_NE(clean[l], sentinel) << "active receiver label " << l;
      EXPECT_EQ(withPoison[l], clean[l]) << "active receiver label " << l;
    }
  }
}

// With one active sender label k0 there is nothing to minimise:
// out[l] = h[k0] + min(|l - k0|, 10) + A(k0, l) + B(k0, l), then normalised.
TEST_P(NodeMessageKernelTest, SingleSenderLabelGivesItsOwnSumForEveryReceiverLabel) {
  const KernelCase& c = GetParam();
  for (int k0 : {0, 6, 15}) {
    SCOPED_TRACE("sender label " + std::to_string(k0));
    std::mt19937 rng(100 + k0);
    NodeInputs in = randomQuarterInputs(rng);
    in.senderMask.fill(0);
    in.senderMask[k0] = 1;
    in.receiverMask = maskOf("1101101111011101");

    Vector expected;
    expected.fill(-3.0f);
    const double h = static_cast<double>(in.cost[k0]) + in.inA[k0] + in.inB[k0] + in.inC[k0];
    for (int l = 0; l < kLabels; ++l) {
      if (in.receiverMask[l] == 0) continue;
      const double smoothness = std::min(std::abs(l - k0), 10);
      const int i = clusterEntry(c, k0, l);
      expected[l] = static_cast<float>(h + smoothness + in.clusterA[i] + in.clusterB[i]);
    }
    normalizeNodeMessage(expected.data(), in.receiverMask.data(), kLabelCount);

    Vector out;
    out.fill(-3.0f);
    in.send(c.kernel, out.data());
    expectSameBits(out, expected);
  }
}

// All messages zero: before normalisation the message is the lower envelope
// min over active k of cost[k] + min(|l - k|, 10).
TEST_P(NodeMessageKernelTest, ZeroMessagesGiveTheNormalisedLowerEnvelopeOfTheCosts) {
  const KernelCase& c = GetParam();
  struct EnvelopeCase {
    const char* name;
    Vector cost;
    const char* senderMask;
  };
  const EnvelopeCase cases[] = {
      {"one deep minimum",
       {20, 20, 20, 20, 20, 20, 20, 20, 0, 20, 20, 20, 20, 20, 20, 20},
       "1111111111111111"},
      {"two minima", {3, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1}, "1111111111111111"},
      {"flat", {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, "1111111111111111"},
      {"minimum hidden by the mask",
       {9, 9, 0, 9, 9, 5, 9, 9, 9, 9, 9, 9, 9, 9, 9, 8},
       "1100011100000011"},
  };
  for (const EnvelopeCase& e : cases) {
    SCOPED_TRACE(e.name);
    NodeInputs in;  // all messages zero
    in.cost = e.cost;
    in.senderMask = maskOf(e.senderMask);
    in.receiverMask.fill(1);

    Vector envelope;
    for (int l = 0; l < kLabels; ++l) {
      float lowest = std::numeric_limits<float>::infinity();
      for (int k = 0; k < kLabels; ++k) {
        if (in.senderMask[k] != 0)
          lowest = std::min(lowest, e.cost[k] + std::min(std::abs(l - k), 10));
      }
      envelope[l] = lowest;
    }
    Vector expected = envelope;
    normalizeNodeMessage(expected.data(), in.receiverMask.data(), kLabelCount);

    Vector out{};
    in.send(c.kernel, out.data());
    expectSameBits(out, expected);
    double mean = 0.0;
    for (float v : out) mean += v;
    EXPECT_NEAR(mean / kLabels, 0.0, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(BothKernels, NodeMessageKernelTest, testing::ValuesIn(kKernels),
                         [](const testing::TestParamInfo<KernelCase>& info) {
                           return info.param.name;
                         });

// Random non-dyadic inputs with sparse masks.
NodeInputs randomInputs(std::mt19937& rng) {
  std::uniform_real_distribution<float> cost(0.0f, 26.1f), message(-5.0f, 5.0f);
  std::bernoulli_distribution active(0.6);
  NodeInputs in;
  for (int k = 0; k < kLabels; ++k) {
    in.cost[k] = cost(rng);
    in.inA[k] = message(rng);
    in.inB[k] = message(rng);
    in.inC[k] = message(rng);
    in.senderMask[k] = active(rng) ? 1 : 0;
    in.receiverMask[k] = active(rng) ? 1 : 0;
  }
  in.senderMask[3] = in.receiverMask[12] = 1;
  for (int i = 0; i < kPairs; ++i) {
    in.clusterA[i] = message(rng);
    in.clusterB[i] = message(rng);
  }
  return in;
}

TEST(NodeMessageConventionTest, BothKernelsAgreeOnSymmetricClusterTables) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 50; ++trial) {
    NodeInputs in = randomInputs(rng);
    for (int x = 0; x < kLabels; ++x) {
      for (int y = 0; y < x; ++y) {
        in.clusterA[16 * y + x] = in.clusterA[16 * x + y];
        in.clusterB[16 * y + x] = in.clusterB[16 * x + y];
      }
    }
    Vector downRight{}, upLeft{};
    in.send(sendNodeMessage<MessageDirection::kDownRight>, downRight.data());
    in.send(sendNodeMessage<MessageDirection::kUpLeft>, upLeft.data());
    expectSameBits(upLeft, downRight);
  }
}

// UpLeft reads the cluster tables transposed relative to DownRight, so it
// gives DownRight's message when handed the transposed tables, and (on
// asymmetric tables) a different one when handed the same tables.
TEST(NodeMessageConventionTest, UpLeftReadsTheClusterTablesTransposed) {
  std::mt19937 rng(6);
  for (int trial = 0; trial < 50; ++trial) {
    const NodeInputs in = randomInputs(rng);
    NodeInputs transposedIn = in;
    transposedIn.clusterA = transposed(in.clusterA);
    transposedIn.clusterB = transposed(in.clusterB);

    Vector downRight{}, upLeftTransposed{}, upLeftSame{};
    in.send(sendNodeMessage<MessageDirection::kDownRight>, downRight.data());
    transposedIn.send(sendNodeMessage<MessageDirection::kUpLeft>, upLeftTransposed.data());
    in.send(sendNodeMessage<MessageDirection::kUpLeft>, upLeftSame.data());
    expectSameBits(upLeftTransposed, downRight);
    EXPECT_NE(upLeftSame, downRight);
  }
}

}  // namespace
}  // namespace kestrel::detail
