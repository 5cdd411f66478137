#include "canonical/canonical_solver.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "canonical/canonical_edge_message.h"
#include "canonical/canonical_labelling.h"
#include "canonical/canonical_node_message.h"
#include "canonical/fast_edge_message.h"
#include "canonical/fast_node_message.h"
#include "canonical/intensity_cost.h"
#include "core/message_positions.h"
#include "core/parallel_rows.h"
#include "core/stopwatch.h"

namespace stereo {
namespace {

constexpr int kEdgeSweepBlocks = 2;  // fixed split of every edge sweep

std::atomic<uint64_t> gFastPathMessages{0};
std::atomic<uint64_t> gLiteralFallbacks{0};

using Direction = MessageDirection;

// The fields of one run and the kernels that update them.
struct CanonicalRun {
  const CostVolume& costs;
  NodeMessageFields& nodes;  // live node fields
  NodeMessageFields& old;    // working copies, as they stood at the start of the iteration
  EdgeMessageFields& edges;  // live edge fields
  bool literal;              // literal kernels only (the reference path)
  VectorUnit unit;           // vector unit of the fast kernels
  ParallelRows& team;        // kEdgeSweepBlocks threads for the edge sweeps
};

// Edge messages computed by one block of a sweep.
struct EdgeCounts {
  uint64_t fastPath = 0;
  uint64_t literalFallbacks = 0;
};

template <Direction D>
void nodeMessage(const CanonicalRun& run, const float* senderCost, const float* inA,
                 const float* inB, const float* inC, const float* clusterMsgA,
                 const float* clusterMsgB, float* out) {
  if (run.literal) {
    canonicalNodeMessage<D>(senderCost, inA, inB, inC, clusterMsgA, clusterMsgB, out);
  } else {
    fastCanonicalNodeMessage<D>(run.unit, senderCost, inA, inB, inC, clusterMsgA, clusterMsgB, out);
  }
}

template <Direction D>
void edgeMessage(const CanonicalRun& run, EdgeCounts& counts, const float* intoFarA1,
                 const float* intoFarA2, const float* intoFarB1, const float* intoFarB2,
                 const float* correctionA, const float* correctionB, const float* oppositeMsg,
                 const float* sideMsgA, const float* sideMsgB, const float* costFarA,
                 const float* costFarB, float* out) {
  if (run.literal) {
    canonicalEdgeMessage<D>(intoFarA1, intoFarA2, intoFarB1, intoFarB2, correctionA, correctionB,
                            oppositeMsg, sideMsgA, sideMsgB, costFarA, costFarB, out);
    return;
  }
  const EdgeMessagePath path = fastCanonicalEdgeMessage<D>(
      run.unit, intoFarA1, intoFarA2, intoFarB1, intoFarB2, correctionA, correctionB, oppositeMsg,
      sideMsgA, sideMsgB, costFarA, costFarB, out);
  ++counts.fastPath;
  if (path == EdgeMessagePath::kLiteral) ++counts.literalFallbacks;
}

// The four messages that pixel (r, j) sends, in place, in their order.
void sendNodeMessages(const CanonicalRun& run, int r, int j) {
  const float* cost = run.costs.at(r, j);
  for (const NodeUpdate& u : nodeUpdatesFrom(r, j, run.nodes, run.edges)) {
    const auto send = u.convention == IndexConvention::kDownRight ? nodeMessage<Direction::kDownRight>
                                                                  : nodeMessage<Direction::kUpLeft>;
    send(run, cost, u.inA, u.inB, u.inC, u.clusterMsgA, u.clusterMsgB, u.out);
  }
}

// Node pass: sweeps with parity 1, then 0; row r starts at column
// ((r + parity) mod 2) + 1 and runs to cols - 2.
void runNodePass(const CanonicalRun& run) {
  const int rows = run.costs.rows;
  const int cols = run.costs.cols;
  for (int parity = 1; parity >= 0; --parity) {
    for (int r = 1; r <= rows - 2; ++r) {
      for (int j = (r + parity) % 2 + 1; j <= cols - 2; ++j) sendNodeMessages(run, r, j);
    }
  }
}

// Recomputes one cluster-to-edge message.
void sendEdgeUpdate(const CanonicalRun& run, EdgeCounts& counts, const EdgeUpdate& u) {
  const auto send = u.convention == IndexConvention::kDownRight ? edgeMessage<Direction::kDownRight>
                                                                : edgeMessage<Direction::kUpLeft>;
  send(run, counts, u.intoFarA1, u.intoFarA2, u.intoFarB1, u.intoFarB2, u.correctionA,
       u.correctionB, u.oppositeMsg, u.sideMsgA, u.sideMsgB, run.costs.at(u.farA.r, u.farA.c),
       run.costs.at(u.farB.r, u.farB.c), u.out);
}

// The clusters of rows r, r+1 (edgeFromAbove) and r-1, r (edgeFromBelow),
// columns j, j+1, into the horizontal edges of rows r+1 and r-1.
void sendHorizontalEdgeMessages(const CanonicalRun& run, EdgeCounts& counts, int r, int j) {
  sendEdgeUpdate(run, counts, bottomEdgeUpdate(r, j, run.old, run.edges));
  sendEdgeUpdate(run, counts, topEdgeUpdate(r, j, run.old, run.edges));
}

// The clusters of rows r, r+1 and columns j-1, j (edgeFromRight) and j, j+1
// (edgeFromLeft), into the vertical edges of columns j-1 and j+1.
void sendVerticalEdgeMessages(const CanonicalRun& run, EdgeCounts& counts, int r, int j) {
  sendEdgeUpdate(run, counts, leftEdgeUpdate(r, j, run.old, run.edges));
  sendEdgeUpdate(run, counts, rightEdgeUpdate(r, j, run.old, run.edges));
}

// Asks for the 256 floats of an edge message to be brought into the cache
// ahead of the update that reads or writes them.
void prefetchEdgeMessage(const float* message) {
  for (int i = 0; i < kPairCount; i += 16) __builtin_prefetch(message + i);  // 64-byte lines
}

// Prefetch of the edge messages an edge update reads and writes.
void prefetchEdgeMessages(const EdgeUpdate& u) {
  const float* messages[] = {u.oppositeMsg, u.sideMsgA, u.sideMsgB, u.out};
  for (const float* message : messages) prefetchEdgeMessage(message);
}

// Prefetch for the two updates of a horizontal sweep at (r, j).
void prefetchHorizontalEdgeMessages(const CanonicalRun& run, int r, int j) {
  prefetchEdgeMessages(bottomEdgeUpdate(r, j, run.old, run.edges));
  prefetchEdgeMessages(topEdgeUpdate(r, j, run.old, run.edges));
}

// Prefetch for the two updates of a vertical sweep at (r, j).
void prefetchVerticalEdgeMessages(const CanonicalRun& run, int r, int j) {
  prefetchEdgeMessages(leftEdgeUpdate(r, j, run.old, run.edges));
  prefetchEdgeMessages(rightEdgeUpdate(r, j, run.old, run.edges));
}

// Runs sweepRows(first, last, counts) over the row indices 0 .. count-1 of one
// sweep, split into kEdgeSweepBlocks fixed contiguous blocks run in parallel.
template <typename SweepRows>
void runSweepInBlocks(ParallelRows& team, int count, SweepRows sweepRows) {
  if (count <= 0) return;
  EdgeCounts counts[kEdgeSweepBlocks];
  team.runParts([&](int b) {
    const RowBlock block = rowBlock(count, b, kEdgeSweepBlocks);
    sweepRows(block.first, block.last, counts[b]);
  });
  for (const EdgeCounts& c : counts) {
    gFastPathMessages.fetch_add(c.fastPath, std::memory_order_relaxed);
    gLiteralFallbacks.fetch_add(c.literalFallbacks, std::memory_order_relaxed);
  }
}

// Horizontal-edge pass: rows 2, 4, ... then 1, 3, ... (up to rows - 2),
// columns 1 .. cols - 3 in each.
void runHorizontalEdgePass(const CanonicalRun& run) {
  const int rows = run.costs.rows;
  const int cols = run.costs.cols;
  for (int firstRow = 2; firstRow >= 1; --firstRow) {
    const int count = rows - 2 >= firstRow ? (rows - 2 - firstRow) / 2 + 1 : 0;
    runSweepInBlocks(run.team, count, [&](int first, int last, EdgeCounts& counts) {
      for (int i = first; i < last; ++i) {
        const int r = firstRow + 2 * i;
        for (int j = 1; j <= cols - 3; ++j) {
          if (j + 1 <= cols - 3) prefetchHorizontalEdgeMessages(run, r, j + 1);
          sendHorizontalEdgeMessages(run, counts, r, j);
        }
      }
    });
  }
}

// Vertical-edge pass: rows 1 .. rows - 3, columns 2, 4, ... then 1, 3, ...
// (up to cols - 2).
void runVerticalEdgePass(const CanonicalRun& run) {
  const int rows = run.costs.rows;
  const int cols = run.costs.cols;
  for (int firstColumn = 2; firstColumn >= 1; --firstColumn) {
    runSweepInBlocks(run.team, rows - 3, [&](int first, int last, EdgeCounts& counts) {
      for (int r = first + 1; r <= last; ++r) {
        for (int j = firstColumn; j <= cols - 2; j += 2) {
          if (j + 2 <= cols - 2) prefetchVerticalEdgeMessages(run, r, j + 2);
          sendVerticalEdgeMessages(run, counts, r, j);
        }
      }
    });
  }
}

// Asks the kernel to back an edge field with transparent huge pages where it
// offers them: the four edge fields hold 1 KiB per pixel (450 MB for
// 384 x 288), and their first writes otherwise fault once per small page.
void adviseHugePages(EdgeMessageField& field) {
#if defined(MADV_HUGEPAGE)
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t begin = reinterpret_cast<uintptr_t>(field.data.data());
  uintptr_t end = begin + field.data.size() * sizeof(float);
  begin = (begin + page - 1) / page * page;
  end = end / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)field;
#endif
}

}  // namespace

cv::Mat runCanonicalSolver(const cv::Mat& right, const cv::Mat& left,
                           const SolverSettings& settings) {
  CostVolume costs = computeIntensityCostVolume(left, right);
  NodeMessageFields nodes = createNodeMessageFields(costs.rows, costs.cols);
  NodeMessageFields old = createNodeMessageFields(costs.rows, costs.cols);
  EdgeMessageFields edges = createEdgeMessageFields(costs.rows, costs.cols);
  for (EdgeMessageField* field :
       {&edges.edgeFromBelow, &edges.edgeFromAbove, &edges.edgeFromRight, &edges.edgeFromLeft}) {
    adviseHugePages(*field);
  }
  ParallelRows team(kEdgeSweepBlocks);
  const CanonicalRun run{costs, nodes, old, edges, settings.referencePath, widestVectorUnit(),
                         team};

  for (int i = 0; i < kCanonicalIterations; ++i) {
    const Stopwatch iterationTimer;
    canonicalLabelling(nodes, costs).release();
    std::cout << "itr: " << i << std::endl;
    copyNodeMessageFields(old, nodes);
    std::cout << "1" << std::endl;
    runNodePass(run);
    std::cout << "2" << std::endl;
    runHorizontalEdgePass(run);
    std::cout << "3" << std::endl;
    runVerticalEdgePass(run);
    canonicalLabelling(nodes, costs).release();
    std::cout << "duration: " << iterationTimer.seconds() << "s\n";
  }
  cv::Mat depth = canonicalLabelling(nodes, costs);

  releasePixelArray(costs);
  releaseNodeMessageFields(nodes);
  releaseNodeMessageFields(old);
  releaseEdgeMessageFields(edges);
  return depth;
}

CanonicalEdgeStats canonicalEdgeStats() {
  return {gFastPathMessages.load(), gLiteralFallbacks.load()};
}

}  // namespace stereo
