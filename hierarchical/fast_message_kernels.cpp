/*
 * Scalar and dispatching message kernels of the accelerated level loop. Node messages sum each
 * sender candidate's cost and three incoming messages into h, take for each receiver label the
 * least of h plus smoothness and two cluster-message entries, then subtract the mean over the
 * receiver's labels and scale. Edge messages go to the AVX2 instantiation when the CPU has it and
 * the process-wide scalarForced flag is clear, otherwise to edgeMessageBody with ScalarMoves.
 * prepareMoveShortcuts fills caller-owned move tables and stores pointers to them in the
 * pair-search input, so those tables must outlive its use.
 */
#include "hierarchical/fast_message_kernels.h"

#include <atomic>

#include "hierarchical/fast_edge_kernel.h"
#include "hierarchical/message_ops.h"

namespace stereo {

namespace {

// Where the edge-message entry for sender label k and receiver label l sits.
enum class NodeAnchor {
  kSender,    // 16k + l
  kReceiver,  // 16l + k
};

// Example at 16 labels per row: k = 2, l = 5 gives 37 with kSender and 82 with kReceiver.
template <NodeAnchor kAnchor>
constexpr int clusterEntry(int k, int l) {
  return kAnchor == NodeAnchor::kSender ? kLabelCount * k + l : kLabelCount * l + k;
}

//   h[k]   = cost[k] + inA[k] + inB[k] + inC[k]                      active k of s
//   out[l] = min over active k of h[k] + min(|l - k|, 10) + A[(k, l)] + B[(k, l)]
//   out    = 0.5 * (out - mean of out over the active l of t)
// with h packed in the order of the sender's list.
template <NodeAnchor kAnchor>
void sendNodeMessageFast(const float* senderCost, const float* inA, const float* inB,
                         const float* inC, const LabelList& sender, const LabelList& receiver,
                         const float* clusterMsgA, const float* clusterMsgB, float* out) {
  const int n = sender.count;
  // An empty sender list leaves out untouched and skips the normalisation too.
  if (n == 0) return;
  float h[kLabelCount];
  for (int i = 0; i < n; ++i) {
    const int k = sender.labels[i];
    // Summing in double and rounding once, in this order, reproduces the reference kernel's bits.
    h[i] = static_cast<float>(static_cast<double>(senderCost[k]) + inA[k] + inB[k] + inC[k]);
  }

  for (int il = 0; il < receiver.count; ++il) {
    const int l = receiver.labels[il];
    // The value of the first least candidate strictly below the largest
    // finite float: `c < least ? c : least` keeps the earlier of equal values
    // (+0 before -0) and never takes a NaN, without a branch.
    float least = kLargestFloat;
    for (int i = 0; i < n; ++i) {
      const int k = sender.labels[i];
      const int e = clusterEntry<kAnchor>(k, l);
      const float candidate = static_cast<float>(static_cast<double>(h[i]) +
                                                 smoothnessCost(l, k) + clusterMsgA[e] +
                                                 clusterMsgB[e]);
      least = candidate < least ? candidate : least;
    }
    // With no finite candidate the previous out[l] stays and still enters the mean below.
    if (least < kLargestFloat) out[l] = least;  // none only for non-finite candidates
  }

  // normalizeNodeMessage over the receiver's candidates.
  if (receiver.count == 0) return;
  float sum = 0.0f;
  for (int il = 0; il < receiver.count; ++il) {
    // The running sum is rounded to float after each addition, so the receiver's list order
    // affects the result.
    sum = static_cast<float>(static_cast<double>(sum) + out[receiver.labels[il]]);
  }
  // Example: receiver entries 2 and 4 give mean 3; with the 0.5 scale of the formula above they
  // become -0.5 and 0.5.
  const float mean = static_cast<float>(static_cast<double>(sum) / receiver.count);
  for (int il = 0; il < receiver.count; ++il) {
    float& entry = out[receiver.labels[il]];
    entry = kMessageScale * static_cast<float>(static_cast<double>(entry) - mean);
  }
}

// One move, one candidate at a time, in the order and rounding of the
// straightforward pairSearch.
struct ScalarMoves {
  template <MoveSum kSum>
  static int firstLeast(const float* a, const float* b, double s, int n) {
    float least = kLargestFloat;
    int result = -1;
    for (int i = 0; i < n; ++i) {
      // The two orders round differently, so each move keeps the order its scalar reference uses.
      const float candidate = kSum == MoveSum::kSumThenConstant
                                  ? static_cast<float>(static_cast<double>(a[i]) + b[i] + s)
                                  : static_cast<float>(static_cast<double>(a[i]) + s + b[i]);
      if (candidate < least) {
        least = candidate;
        result = i;
      }
    }
    return result;
  }
  template <SideAnchor kSide>
  static void buildFarVector(int w, const FarPixelTerms& terms, const float* sideMsg,
                             float* far) {
    // Thin forwarders give ScalarMoves the same static interface as Avx2Moves, so the shared
    // kernel bodies take either as a template argument.
    buildPackedFarVector<kSide>(w, terms, sideMsg, far);
  }
  static void buildFarAMoves(const float* U, const float* P, int nA, int nB,
                             FarAMoveTable& table) {
    buildFarAMovesScalar(U, P, nA, nB, table);
  }
};

// Read with relaxed ordering on every dispatch; set it before kernels run.
std::atomic<bool> scalarForced{false};

bool useAvx2() {
  // The CPU probe runs once, on first call, through thread-safe static initialisation.
  static const bool available = cpuHasAvx2();
  return available && !scalarForced.load(std::memory_order_relaxed);
}

template <SideAnchor kSide>
void sendEdgeMessageFast(const EdgeMessageInputs& inputs, float* out) {
  if (useAvx2()) {
    // kSide is a template constant: the far-pixel anchor is the down-right direction, the
    // near-pixel anchor the up-left one.
    if (kSide == SideAnchor::kFarPixel) {
      sendEdgeMessageAvx2DownRight(inputs, out);
    } else {
      sendEdgeMessageAvx2UpLeft(inputs, out);
    }
  } else {
    edgeMessageBody<kSide, ScalarMoves>(inputs, out);
  }
}

}  // namespace

bool cpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  // The GCC/Clang builtin checks the running CPU, not the build target.
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void forceScalarPairSearch(bool scalar) { scalarForced.store(scalar); }

float compactPairSearchScalar(const CompactPairSearchInput& input, int& d, int& f) {
  return pairSearchBody<ScalarMoves>(input, d, f);
}

// Per row i of the pair table records its least value, first minimiser and the rest; then the
// first minimiser of farBVector.
void prepareMoveShortcuts(CompactPairSearchInput& input, FarAMoveTable& farAMoves,
                          PairRowMinima& pairRows) {
  buildFarAMovesScalar(input.farAVector, input.pairTable, input.farACount, input.farBCount,
                       farAMoves);
  for (int i = 0; i < input.farACount; ++i) {
    leastAndOthers(input.pairTable + kLabelCount * i, input.farBCount, pairRows.least[i],
                   pairRows.first[i], pairRows.others[i]);
  }
  float least;
  leastAndOthers(input.farBVector, input.farBCount, least, input.farBFirst, input.farBOthers);
  // The negated test also catches a NaN least, marking that Z has no usable minimiser.
  if (!(least < kLargestFloat)) input.farBFirst = -1;
  // Stores addresses of the caller's tables; they must stay alive while input is searched.
  input.farAMoves = &farAMoves;
  input.pairRows = &pairRows;
}

void sendNodeMessageFastDownRight(const float* senderCost, const float* inA, const float* inB,
                                  const float* inC, const LabelList& sender,
                                  const LabelList& receiver, const float* clusterMsgA,
                                  const float* clusterMsgB, float* out) {
  // DownRight reads cluster entries at 16k + l (anchored on the sender).
  sendNodeMessageFast<NodeAnchor::kSender>(senderCost, inA, inB, inC, sender, receiver,
                                           clusterMsgA, clusterMsgB, out);
}

void sendNodeMessageFastUpLeft(const float* senderCost, const float* inA, const float* inB,
                               const float* inC, const LabelList& sender,
                               const LabelList& receiver, const float* clusterMsgA,
                               const float* clusterMsgB, float* out) {
  // UpLeft reads them at 16l + k (anchored on the receiver).
  sendNodeMessageFast<NodeAnchor::kReceiver>(senderCost, inA, inB, inC, sender, receiver,
                                             clusterMsgA, clusterMsgB, out);
}

void sendEdgeMessageFastDownRight(const LabelList& farA, const LabelList& farB,
                                  const LabelList& a, const LabelList& b, const float* intoFarA1,
                                  const float* intoFarA2, const float* intoFarB1,
                                  const float* intoFarB2, const float* correctionA,
                                  const float* correctionB, const float* oppositeMsg,
                                  const float* sideMsgA, const float* sideMsgB,
                                  const float* costFarA, const float* costFarB, float* out) {
  // The braced list fills EdgeMessageInputs in field order and holds the list arguments by
  // address, valid only for this call.
  sendEdgeMessageFast<SideAnchor::kFarPixel>(
      {&farA, &farB, &a, &b, intoFarA1, intoFarA2, intoFarB1, intoFarB2, correctionA, correctionB,
       oppositeMsg, sideMsgA, sideMsgB, costFarA, costFarB},
      out);
}

void sendEdgeMessageFastUpLeft(const LabelList& farA, const LabelList& farB, const LabelList& a,
                               const LabelList& b, const float* intoFarA1, const float* intoFarA2,
                               const float* intoFarB1, const float* intoFarB2,
                               const float* correctionA, const float* correctionB,
                               const float* oppositeMsg, const float* sideMsgA,
                               const float* sideMsgB, const float* costFarA,
                               const float* costFarB, float* out) {
  sendEdgeMessageFast<SideAnchor::kNearPixel>(
      {&farA, &farB, &a, &b, intoFarA1, intoFarA2, intoFarB1, intoFarB2, correctionA, correctionB,
       oppositeMsg, sideMsgA, sideMsgB, costFarA, costFarB},
      out);
}

}  // namespace stereo
