/*
 * Routes node messages, edge messages and the pair search to a kernel policy at run time. When
 * AVX2 kernels are compiled in and `selectedKernelPolicy()` returns `kAvx2`, the AVX2 versions
 * run; otherwise the shared bodies (`nodeMessageBody`, `edgeMessageBody`, `pairSearchBody`) are
 * instantiated with scalar policies. `ScalarMoves` gives those bodies their building blocks, one
 * candidate or one lane after the other. `prepareMoveShortcuts` must run on a
 * `CompactPairSearchInput` before its searches so that their moves can use the shortcuts.
 */
#include "hierarchical/accelerated_message_kernels.h"

#include <cmath>

#include <algorithm>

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
  // Each candidate is summed in double in the order `kSum` names and rounded once to float; only a
  // strictly smaller value replaces `least`, so the first of equal values wins. Starting at
  // `kLargestFloat` means only candidates strictly below the largest finite float are chosen, and
  // NaN never passes `<`; with none it returns -1. Example: a = {1, 0}, b = {0, 1}, s = 0 gives
  // candidates 1 and 1, so it returns 0.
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

  static void blockLeast(const float* values, int n, float* blocks) {
    scalarBlockLeast(values, n, blocks);
  }

  // The bounded scan along b' (accelerated_message_kernels.h): the block of
  // least bound, then the others in order whose bound is not strictly
  // greater than the least candidate so far; candidates as firstLeast forms
  // them, the first least kept (of equal ones the lower position).
  static int firstLeastInBlocks(const float* row, const float* Z, double u, int n,
                                const float* rowBlocks, const float* zBlocks) {
    // Rounds the block count up, e.g. n = 17 gives 3 blocks, the last holding position 16 alone.
    const int blocks = (n + kScanBlock - 1) / kScanBlock;
    float bound[kMostScanBlocks];
    int start = 0;
    for (int g = 0; g < blocks; ++g) {
      bound[g] = static_cast<float>(static_cast<double>(rowBlocks[g]) + u + zBlocks[g]);
      // The strict `<` keeps the lower block of two equal bounds, and a NaN bound never replaces
      // `start`.
      if (bound[g] < bound[start]) start = g;
    }
    float least = kLargestFloat;
    int result = -1;
    const auto scan = [&](int g) {
      for (int j = kScanBlock * g; j < std::min(n, kScanBlock * (g + 1)); ++j) {
        const float candidate = static_cast<float>(static_cast<double>(row[j]) + u + Z[j]);
        // Blocks are not scanned in position order (`start` comes first), so a later-scanned block
        // may hold an equal candidate at a lower position; `j < result` then keeps the lower
        // position, as the full scan would.
        if (candidate < least || (candidate == least && j < result)) {
          least = candidate;
          result = j;
        }
      }
    };
    scan(start);
    for (int g = 0; g < blocks; ++g) {
      // Written as `!(bound > least)` so a NaN bound still gets its block scanned; while `least`
      // is still `kLargestFloat`, every block whose bound is not above it is scanned.
      if (g != start && !(bound[g] > least)) scan(g);
    }
    return result;
  }

  // The lane primitives of the edge kernel, one lane (row or column of the
  // message) after the other, with the scalar building blocks above; tables
  // of S x S, row i at S i.
  template <MessageDirection D>
  static void farVectorLanes(const LabelList& near, const FarPixelTerms& terms,
                             const float* sideMsg, int stride, const SmoothnessTable& smoothness,
                             float* table, int32_t* first, float* least, float* others) {
    alignas(32) float far[kMaxLabelCount];
    for (int w = 0; w < near.count; ++w) {
      buildPackedFarVector<D>(near.labels[w], w, terms, sideMsg, stride, smoothness, far);
      int at;
      scalarLeastAndOthers(far, terms.list.count, least[w], at, others[w]);
      // A row with no candidate below the largest finite float gets -1, so no shortcut can name a
      // winner from it.
      first[w] = least[w] < kLargestFloat ? at : -1;
      // Stores the far vector as column w of the table (row i at stride i), which lays one value
      // per message row along each table row.
      for (int i = 0; i < terms.list.count; ++i) table[stride * i + w] = far[i];
    }
  }
  static void magnitudeRange(const float* table, int stride, int rows, int columns,
                             ExponentRange& range) {
    float largest = 0.0f, smallestNonzero = kPadding;
    bool finite = true;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        // `m <= kLargestFloat` is false for infinities and NaN, which marks the table as not
        // finite for `range.fold`.
        const float m = std::fabs(table[stride * r + c]);
        if (!(m <= kLargestFloat)) finite = false;
        largest = m > largest ? m : largest;
        if (m > 0.0f && m < smallestNonzero) smallestNonzero = m;
      }
    }
    range.fold(largest, smallestNonzero, finite);
  }
  static void farABlockLeastLanes(const float* table, int stride, int nA, int rows,
                                  float* blocks) {
    alignas(32) float U[kMaxLabelCount];
    alignas(32) float least[kMostScanBlocks];
    for (int w = 0; w < rows; ++w) {
      // Gathers column w of the table into a contiguous U; the block minima go back as row k,
      // column w, in the same transposed layout.
      for (int i = 0; i < nA; ++i) U[i] = table[stride * i + w];
      scalarBlockLeast(U, nA, least);
      for (int k = 0; kScanBlock * k < nA; ++k) blocks[stride * k + w] = least[k];
    }
  }
  static void farAMinimaLanes(const float* table, const float* P, int stride, int nA, int f,
                              int rows, const float* blocks, int32_t* first, double* least,
                              double* before) {
    alignas(32) float U[kMaxLabelCount];
    alignas(32) float uBlocks[kMostScanBlocks];
    alignas(32) float pBlocks[kMostScanBlocks];
    // P's block minima along column f (entries `stride` apart) do not depend on the row, so they
    // are formed once for all rows; with `blocks` null no bounded scan data is passed on.
    if (blocks != nullptr) scalarBlockLeast(P + f, nA, pBlocks, stride);
    for (int w = 0; w < rows; ++w) {
      for (int i = 0; i < nA; ++i) U[i] = table[stride * i + w];
      for (int k = 0; blocks != nullptr && kScanBlock * k < nA; ++k) {
        uBlocks[k] = blocks[stride * k + w];
      }
      int at;
      scalarFarAMinima(U, P, stride, nA, f, at, least[w], before[w],
                       blocks != nullptr ? uBlocks : nullptr, pBlocks);
      first[w] = at;
    }
  }
  static void shortcutColumn(const double* least, const double* before, const double* bound,
                             double z, double zOthers, const double* correction,
                             double correctionB, int rows, float* values, RowSet& settled,
                             RowSet& aProven) {
    settled.clear();
    aProven.clear();
    for (int w = 0; w < rows; ++w) {
      const float v = static_cast<float>(least[w] + z);
      // The move along a' is proven when `v` is finite and the least sum before i* gives a
      // strictly greater candidate; the b' bound (`bound + zOthers`) must also exceed `v` for the
      // entry to count as settled.
      if (v < kLargestFloat && static_cast<float>(before[w] + z) > v) {
        aProven.insert(w);
        if (static_cast<float>(bound[w] + zOthers) > v) settled.insert(w);
      }
      // Every row gets its value, proven or not; the shortcut sets only tell the caller which rows
      // still need the search.
      values[w] = static_cast<float>(static_cast<double>(v) - correction[w] - correctionB);
    }
  }
  static void storeScaled(const float* values, int rows, int columns, float mean, float* out,
                          int stride) {
    for (int w = 0; w < rows; ++w) {
      // Transposes as it scales: `values` holds column c, row w at `stride * c + w`, while `out`
      // is written row-major.
      for (int c = 0; c < columns; ++c) out[stride * w + c] = scaledEntry(values[stride * c + w], mean);
    }
  }
};

}  // namespace

template <MessageDirection D>
void sendNodeMessageAccelerated(const NodeMessageInputs& in, const NodeLists& lists,
                                const SmoothnessTable& smoothness, int stride) {
#if defined(STEREO_AVX2_KERNELS)
  // The policy is read on every call, so the choice follows `selectedKernelPolicy()` even though
  // AVX2 support is fixed at build time.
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

// d and f are positions in the packed lists, used as the start on entry and the result on exit, as
// in `pairSearch`.
float compactPairSearch(const CompactPairSearchInput& input, int& d, int& f) {
#if defined(STEREO_AVX2_KERNELS)
  if (selectedKernelPolicy() == KernelPolicy::kAvx2) return compactPairSearchAvx2(input, d, f);
#endif
  return pairSearchBody<ScalarMoves>(input, d, f);
}

void prepareMoveShortcuts(CompactPairSearchInput& input, FarAMoveTable& farAMoves,
                          PairRowMinima& pairRows, float* zBlocks) {
  // Block minima are formed only when there is room for them and Z is longer than
  // `kBlockedScanFrom`; otherwise `farBBlockLeast` keeps its value, null by default, so moves
  // along b' scan every position.
  if (zBlocks != nullptr && input.farBCount > kBlockedScanFrom) {
    scalarBlockLeast(input.farBVector, input.farBCount, zBlocks);
    input.farBBlockLeast = zBlocks;
  }
  // Emptying the filled sets makes the searches refill each entry from this input's U and pair
  // table on first use.
  farAMoves.filled.clear();
  pairRows.filled.clear();
  float least;
  scalarLeastAndOthers(input.farBVector, input.farBCount, least, input.farBFirst,
                       input.farBOthers);
  // When no Z value is below the largest finite float, `farBFirst` becomes -1, so the b' shortcut
  // never claims a winner.
  if (!(least < kLargestFloat)) input.farBFirst = -1;
  input.farAMoves = &farAMoves;
  input.pairRows = &pairRows;
}

}  // namespace kestrel::detail
