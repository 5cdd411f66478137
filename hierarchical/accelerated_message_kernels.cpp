#include "hierarchical/accelerated_message_kernels.h"

#include "core/kernel_dispatch.h"
#include "core/message_ops.h"
#include "hierarchical/accelerated_edge_kernel.h"
#include "hierarchical/accelerated_node_kernel.h"

namespace kestrel::detail {

namespace {

// One move, one candidate at a time, in the order and rounding of the
// reference pairSearch; the building blocks are the scalar versions of
// accelerated_edge_kernel.h.
struct ScalarMoves {
  template <MoveSum kSum>
  static int firstLeast(const float* a, const float* b, double s, int n) {
    float least = kLargestFloat;
    int result = -1;
    for (int i = 0; i < n; ++i) {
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
  template <MessageDirection D>
  static void buildFarVector(int w, int wAt, const FarPixelTerms& terms, const float* sideMsg,
                             int stride, const SmoothnessTable& smoothness, float* far) {
    buildPackedFarVector<D>(w, wAt, terms, sideMsg, stride, smoothness, far);
  }
  static void packFarPixelTerms(const LabelList& list, const float* cost, const float* into1,
                                const float* into2, FarPixelTerms& terms) {
    packFarPixelTermsScalar(list, cost, into1, into2, terms);
  }
  static void buildPairTable(const LabelList& farA, const FarPixelTerms& termsB,
                             const float* oppositeMsg, int stride,
                             const SmoothnessTable& smoothness, float* P) {
    buildPackedPairTable(farA, termsB, oppositeMsg, stride, smoothness, P);
  }
  static void leastAndOthers(const float* values, int n, float& least, int& first,
                             float& others) {
    scalarLeastAndOthers(values, n, least, first, others);
  }
  static void farAMinima(const float* U, const float* P, int stride, int nA, int f, int& first,
                         double& least, double& before) {
    scalarFarAMinima(U, P, stride, nA, f, first, least, before);
  }
};

}  // namespace

template <MessageDirection D>
void sendNodeMessageAccelerated(const NodeMessageInputs& in, const NodeLists& lists,
                                const SmoothnessTable& smoothness, int stride) {
#if defined(STEREO_AVX2_KERNELS)
  if (selectedKernelPolicy() == KernelPolicy::kAvx2) {
    return sendNodeMessageAvx2<D>(in, lists, smoothness, stride);
  }
#endif
  nodeMessageBody<D, ScalarNodeCandidates>(in, lists, smoothness, stride);
}

template <MessageDirection D>
void sendEdgeMessageAccelerated(const EdgeMessageInputs& in, const EdgeLists& lists,
                                const ClusterSmoothness& smoothness, EdgeKernelScratch& scratch) {
#if defined(STEREO_AVX2_KERNELS)
  if (selectedKernelPolicy() == KernelPolicy::kAvx2) {
    return sendEdgeMessageAvx2<D>(in, lists, smoothness, scratch);
  }
#endif
  edgeMessageBody<D, ScalarMoves>(in, lists, smoothness, scratch);
}

template void sendNodeMessageAccelerated<MessageDirection::kDownRight>(const NodeMessageInputs&,
                                                                       const NodeLists&,
                                                                       const SmoothnessTable&, int);
template void sendNodeMessageAccelerated<MessageDirection::kUpLeft>(const NodeMessageInputs&,
                                                                    const NodeLists&,
                                                                    const SmoothnessTable&, int);
template void sendEdgeMessageAccelerated<MessageDirection::kDownRight>(const EdgeMessageInputs&,
                                                                       const EdgeLists&,
                                                                       const ClusterSmoothness&,
                                                                       EdgeKernelScratch&);
template void sendEdgeMessageAccelerated<MessageDirection::kUpLeft>(const EdgeMessageInputs&,
                                                                    const EdgeLists&,
                                                                    const ClusterSmoothness&,
                                                                    EdgeKernelScratch&);

float compactPairSearch(const CompactPairSearchInput& input, int& d, int& f) {
#if defined(STEREO_AVX2_KERNELS)
  if (selectedKernelPolicy() == KernelPolicy::kAvx2) return compactPairSearchAvx2(input, d, f);
#endif
  return pairSearchBody<ScalarMoves>(input, d, f);
}

void prepareMoveShortcuts(CompactPairSearchInput& input, FarAMoveTable& farAMoves,
                          PairRowMinima& pairRows) {
  farAMoves.filled.clear();
  pairRows.filled.clear();
  float least;
  scalarLeastAndOthers(input.farBVector, input.farBCount, least, input.farBFirst,
                       input.farBOthers);
  if (!(least < kLargestFloat)) input.farBFirst = -1;
  input.farAMoves = &farAMoves;
  input.pairRows = &pairRows;
}

}  // namespace kestrel::detail
