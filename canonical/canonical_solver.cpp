#include "canonical/canonical_solver.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <vector>

#include "canonical/canonical_edge_message.h"
#include "canonical/canonical_labelling.h"
#include "canonical/canonical_node_message.h"
#include "canonical/accelerated_message_kernels.h"
#include "canonical/intensity_cost.h"
#include "core/labelling.h"
#include "core/smoothness.h"
#include "core/energy.h"
#include "core/message_positions.h"
#include "core/thread_team.h"
#include "core/stopwatch.h"

namespace kestrel::detail {
namespace {

std::atomic<uint64_t> gAcceleratedMessages{0};
std::atomic<uint64_t> gReferenceFallbacks{0};

using Direction = MessageDirection;

// The fields of one run and the kernels that update them.
struct CanonicalRun {
  const CostVolume& costs;
  NodeMessageFields& nodes;  // live node fields
  NodeMessageFields& old;    // working copies, as they stood at the start of the iteration
  EdgeMessageFields& edges;  // live edge fields
  bool reference;            // reference kernels only (the reference path)
  ThreadTeam& team;          // splits the edge sweeps
};

// Edge messages computed by one block of a sweep.
struct EdgeCounts {
  uint64_t accelerated = 0;
  uint64_t referenceFallbacks = 0;
};

template <Direction D>
void nodeMessage(const CanonicalRun& run, const NodeMessageInputs& in) {
  if (run.reference) {
    canonicalNodeMessage<D>(in);
  } else {
    acceleratedCanonicalNodeMessage<D>(in);
  }
}

template <Direction D>
void edgeMessage(const CanonicalRun& run, EdgeCounts& counts, const EdgeMessageInputs& in) {
  if (run.reference) {
    canonicalEdgeMessage<D>(in);
    return;
  }
  const EdgeMessagePath path = acceleratedCanonicalEdgeMessage<D>(in);
  ++counts.accelerated;
  if (path == EdgeMessagePath::kReference) ++counts.referenceFallbacks;
}

// The four messages that pixel (r, j) sends, in place, in their order.
void sendNodeMessages(const CanonicalRun& run, int r, int j) {
  for (const NodeUpdate& u : nodeUpdatesFrom(r, j, run.costs, run.nodes, run.edges)) {
    withDirection(u.direction, [&](auto d) { nodeMessage<decltype(d)::value>(run, u.message); });
  }
}

// Node pass: in place, in the order of the sweeps.
void runNodePass(const CanonicalRun& run) {
  for (int p : kNodeSweepParities) {
    forEachNodeSender(p, run.costs.rows, run.costs.cols,
                      [&](int r, int j) { sendNodeMessages(run, r, j); });
  }
}

// Recomputes one cluster-to-edge message.
void sendEdgeUpdate(const CanonicalRun& run, EdgeCounts& counts, const EdgeUpdate& u) {
  withDirection(u.direction,
                [&](auto d) { edgeMessage<decltype(d)::value>(run, counts, u.message); });
}

// The clusters of rows r, r+1 (edgeFromAbove) and r-1, r (edgeFromBelow),
// columns j, j+1, into the horizontal edges of rows r+1 and r-1.
void sendHorizontalEdgeMessages(const CanonicalRun& run, EdgeCounts& counts, int r, int j) {
  sendEdgeUpdate(run, counts, bottomEdgeUpdate(r, j, run.costs, run.old, run.edges));
  sendEdgeUpdate(run, counts, topEdgeUpdate(r, j, run.costs, run.old, run.edges));
}

// The clusters of rows r, r+1 and columns j-1, j (edgeFromRight) and j, j+1
// (edgeFromLeft), into the vertical edges of columns j-1 and j+1.
void sendVerticalEdgeMessages(const CanonicalRun& run, EdgeCounts& counts, int r, int j) {
  sendEdgeUpdate(run, counts, leftEdgeUpdate(r, j, run.costs, run.old, run.edges));
  sendEdgeUpdate(run, counts, rightEdgeUpdate(r, j, run.costs, run.old, run.edges));
}

// Asks for the 256 floats of an edge message to be brought into the cache
// ahead of the update that reads or writes them.
void prefetchEdgeMessage(const float* message) {
  for (int i = 0; i < kPairCount; i += 16) __builtin_prefetch(message + i);  // 64-byte lines
}

// Prefetch of the edge messages an edge update reads and writes.
void prefetchEdgeMessages(const EdgeUpdate& u) {
  const float* messages[] = {u.message.oppositeMsg, u.message.sideMsgA, u.message.sideMsgB,
                             u.message.out};
  for (const float* message : messages) prefetchEdgeMessage(message);
}

// Prefetch for the two updates of a horizontal sweep at (r, j).
void prefetchHorizontalEdgeMessages(const CanonicalRun& run, int r, int j) {
  prefetchEdgeMessages(bottomEdgeUpdate(r, j, run.costs, run.old, run.edges));
  prefetchEdgeMessages(topEdgeUpdate(r, j, run.costs, run.old, run.edges));
}

// Prefetch for the two updates of a vertical sweep at (r, j).
void prefetchVerticalEdgeMessages(const CanonicalRun& run, int r, int j) {
  prefetchEdgeMessages(leftEdgeUpdate(r, j, run.costs, run.old, run.edges));
  prefetchEdgeMessages(rightEdgeUpdate(r, j, run.costs, run.old, run.edges));
}

// Runs sweepRows(first, last, counts) over the row indices 0 .. count-1 of one
// sweep, split into one contiguous block per thread of the team, run in
// parallel. No update of a sweep reads what another writes, so the split
// does not change a bit.
template <typename SweepRows>
void runSweepInBlocks(ThreadTeam& team, int count, SweepRows sweepRows) {
  if (count <= 0) return;
  std::vector<EdgeCounts> counts(static_cast<std::size_t>(team.threadCount()));
  team.runParts([&](int b) {
    const RowBlock block = rowBlock(count, b, team.threadCount());
    sweepRows(block.first, block.last, counts[b]);
  });
  for (const EdgeCounts& c : counts) {
    gAcceleratedMessages.fetch_add(c.accelerated, std::memory_order_relaxed);
    gReferenceFallbacks.fetch_add(c.referenceFallbacks, std::memory_order_relaxed);
  }
}

// Horizontal-edge pass, in the order of its sweeps; each sweep's rows split
// over the team.
void runHorizontalEdgePass(const CanonicalRun& run) {
  const int rows = run.costs.rows;
  const int cols = run.costs.cols;
  for (int firstRow : kHorizontalSweepFirstRows) {
    runSweepInBlocks(run.team, horizontalSweepRowCount(firstRow, rows),
                     [&](int first, int last, EdgeCounts& counts) {
      for (int i = first; i < last; ++i) {
        const int r = horizontalSweepRow(firstRow, i);
        for (int j = 1; j <= cols - 3; ++j) {
          if (j + 1 <= cols - 3) prefetchHorizontalEdgeMessages(run, r, j + 1);
          sendHorizontalEdgeMessages(run, counts, r, j);
        }
      }
    });
  }
}

// Vertical-edge pass, in the order of its sweeps over rows 1 .. rows-3; each
// sweep's rows split over the team.
void runVerticalEdgePass(const CanonicalRun& run) {
  const int rows = run.costs.rows;
  const int cols = run.costs.cols;
  for (int firstColumn : kVerticalSweepFirstColumns) {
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

Result runCanonicalSolver(const cv::Mat& left, const cv::Mat& right, const Options& options,
                          Observer& observer) {
  const Stopwatch runTimer;
  Result result;
  const int labels = options.disparities;
  const SmoothnessTable smoothness(labels, options.truncation,
                                   static_cast<float>(options.smoothnessWeight));
  CostVolume costs = computeIntensityCostVolume(left, right, labels);
  NodeMessageFields nodes = createNodeMessageFields(costs.rows, costs.cols, labels);
  NodeMessageFields old = createNodeMessageFields(costs.rows, costs.cols, labels);
  EdgeMessageFields edges = createEdgeMessageFields(costs.rows, costs.cols, labels);
  for (EdgeMessageField* field :
       {&edges.edgeFromBelow, &edges.edgeFromAbove, &edges.edgeFromRight, &edges.edgeFromLeft}) {
    adviseHugePages(*field);
  }
  ThreadTeam team(options.referencePath ? 1 : options.threads);
  const CanonicalRun run{costs, nodes, old, edges, options.referencePath, team};
  assert(hasEdgeLayout(edges, EdgeFieldLayout::kFull));

  // The energy report before an iteration is the one after the iteration
  // before it (the fields have not changed in between), so each labelling
  // is computed once.
  cv::Mat labelling = canonicalLabelling(nodes, costs);
  observer.onInitialEnergy(0, labellingEnergyOf(
                                  costs,
                                  [&labelling](int r, int c) { return labelling.at<int32_t>(r, c); },
                                  smoothness));
  for (int i = 0; i < kCanonicalIterations; ++i) {
    const Stopwatch iterationTimer;
    observer.onIterationStart(0, i);
    copyNodeMessageFields(old, nodes);
    observer.onPassStart(i, 1);
    runNodePass(run);
    observer.onPassStart(i, 2);
    runHorizontalEdgePass(run);
    observer.onPassStart(i, 3);
    runVerticalEdgePass(run);
    labelling = canonicalLabelling(nodes, costs);
    setLabelling(labelling, costs, smoothness, result);
    const IterationRecord record{0, i, result.energy, iterationTimer.seconds()};
    result.trace.push_back(record);
    observer.onIterationEnd(record);
  }
  if (kCanonicalIterations == 0) setLabelling(labelling, costs, smoothness, result);

  releasePixelArray(costs);
  releaseNodeMessageFields(nodes);
  releaseNodeMessageFields(old);
  releaseEdgeMessageFields(edges);
  result.seconds = runTimer.seconds();
  observer.onFinish(result);
  return result;
}

CanonicalEdgeStats canonicalEdgeStats() {
  return {gAcceleratedMessages.load(), gReferenceFallbacks.load()};
}

}  // namespace kestrel::detail
