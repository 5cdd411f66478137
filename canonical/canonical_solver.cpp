#include "canonical/canonical_solver.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <memory>
#include <vector>

#include "canonical/canonical_edge_message.h"
#include "canonical/canonical_labelling.h"
#include "canonical/canonical_node_pass.h"
#include "canonical/accelerated_message_kernels.h"
#include "canonical/edge_message_magnitudes.h"
#include "core/beliefs.h"
#include "core/labelling.h"
#include "core/edge_smoothness.h"
#include "core/energy.h"
#include "core/matching_costs.h"
#include "core/message_positions.h"
#include "core/run_stop.h"
#include "core/thread_team.h"
#include "core/stopwatch.h"
#include "core/subpixel.h"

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
  const EdgeSmoothness& smoothness;       // the term of every edge
  bool reference;                         // reference kernels only (the reference path)
  ThreadTeam& team;                       // splits the edge sweeps
  std::vector<TwoStageScratch>& scratch;  // accelerated path: one per thread of the team
  RunStop& stop;                          // asked between sweeps, rows and edge messages
  EdgeMessageMagnitudeFields* magnitudes;  // accelerated path: those of every edge message
};

// What one block of a sweep works with: the scratch of its thread, and the
// counts of the edge messages it computed. A cache line each: the threads
// update their counts at every message.
struct alignas(64) SweepBlock {
  int part = 0;  // of the team; part 0 runs on the calling thread
  TwoStageScratch* scratch;
  uint64_t accelerated = 0;
  uint64_t referenceFallbacks = 0;
};

template <Direction D>
void edgeMessage(const CanonicalRun& run, SweepBlock& block, const EdgeUpdate& u) {
  const ClusterSmoothness smoothness = smoothnessOf(u, run.smoothness);
  if (run.reference) {
    canonicalEdgeMessage<D>(u.message, smoothness);
    return;
  }
  const EdgeMessagePath path = acceleratedCanonicalEdgeMessage<D>(
      u.message, run.magnitudes->of(u.message), smoothness, *block.scratch);
  ++block.accelerated;
  if (path == EdgeMessagePath::kReference) ++block.referenceFallbacks;
}

// Recomputes one cluster-to-edge message.
void sendEdgeUpdate(const CanonicalRun& run, SweepBlock& block, const EdgeUpdate& u) {
  withDirection(u.direction, [&](auto d) { edgeMessage<decltype(d)::value>(run, block, u); });
}

// The clusters of rows r, r+1 (edgeFromAbove) and r-1, r (edgeFromBelow),
// columns j, j+1, into the horizontal edges of rows r+1 and r-1.
void sendHorizontalEdgeMessages(const CanonicalRun& run, SweepBlock& block, int r, int j) {
  sendEdgeUpdate(run, block, bottomEdgeUpdate(r, j, run.costs, run.old, run.edges));
  sendEdgeUpdate(run, block, topEdgeUpdate(r, j, run.costs, run.old, run.edges));
}

// The clusters of rows r, r+1 and columns j-1, j (edgeFromRight) and j, j+1
// (edgeFromLeft), into the vertical edges of columns j-1 and j+1.
void sendVerticalEdgeMessages(const CanonicalRun& run, SweepBlock& block, int r, int j) {
  sendEdgeUpdate(run, block, leftEdgeUpdate(r, j, run.costs, run.old, run.edges));
  sendEdgeUpdate(run, block, rightEdgeUpdate(r, j, run.costs, run.old, run.edges));
}

// The floats of an edge message asked into the cache ahead of the update
// that reads or writes it: all N x N of them up to N = 16 (1 KiB, 16 lines of
// 64 bytes), the first 256 above. A larger message is read row after row,
// which the processor's own prefetcher follows, and its N^3 work hides the
// wait for its first rows.
constexpr int kPrefetchedFloats = 256;

void prefetchEdgeMessage(const float* message, int floats) {
  for (int i = 0; i < floats; i += 16) __builtin_prefetch(message + i);  // 64-byte lines
}

// Prefetch of the edge messages an edge update reads and writes.
void prefetchEdgeMessages(const CanonicalRun& run, const EdgeUpdate& u) {
  const int labels = run.smoothness.labels();
  const int floats = std::min(labels * labels, kPrefetchedFloats);
  const float* messages[] = {u.message.oppositeMsg, u.message.sideMsgA, u.message.sideMsgB,
                             u.message.out};
  for (const float* message : messages) prefetchEdgeMessage(message, floats);
}

// Prefetch for the two updates of a horizontal sweep at (r, j).
void prefetchHorizontalEdgeMessages(const CanonicalRun& run, int r, int j) {
  prefetchEdgeMessages(run, bottomEdgeUpdate(r, j, run.costs, run.old, run.edges));
  prefetchEdgeMessages(run, topEdgeUpdate(r, j, run.costs, run.old, run.edges));
}

// Prefetch for the two updates of a vertical sweep at (r, j).
void prefetchVerticalEdgeMessages(const CanonicalRun& run, int r, int j) {
  prefetchEdgeMessages(run, leftEdgeUpdate(r, j, run.costs, run.old, run.edges));
  prefetchEdgeMessages(run, rightEdgeUpdate(r, j, run.costs, run.old, run.edges));
}

// Runs sweepRows(first, last, block) over the row indices 0 .. count-1 of one
// sweep, split into one contiguous block per thread of the team, run in
// parallel. No update of a sweep reads what another writes, so the split
// does not change a bit. sweepRows leaves its block once
// run.stop.pollAsPart(block.part) says so, after any message; the run's stop
// requests are asked after the sweep (and while the calling thread waits).
template <typename SweepRows>
void runSweepInBlocks(const CanonicalRun& run, int count, SweepRows sweepRows) {
  if (count <= 0) return;
  ThreadTeam& team = run.team;
  std::vector<SweepBlock> blocks(static_cast<std::size_t>(team.threadCount()));
  team.runParts(
      [&](int b) {
        const RowBlock rows = rowBlock(count, b, team.threadCount());
        blocks[b].part = b;
        blocks[b].scratch = run.reference ? nullptr : &run.scratch[b];
        sweepRows(rows.first, rows.last, blocks[b]);
      },
      [&] { run.stop.poll(); });
  for (const SweepBlock& b : blocks) {
    gAcceleratedMessages.fetch_add(b.accelerated, std::memory_order_relaxed);
    gReferenceFallbacks.fetch_add(b.referenceFallbacks, std::memory_order_relaxed);
  }
  run.stop.check();
}

// Horizontal-edge pass, in the order of its sweeps; each sweep's rows split
// over the team.
void runHorizontalEdgePass(const CanonicalRun& run) {
  const int rows = run.costs.rows;
  const int cols = run.costs.cols;
  for (int firstRow : kHorizontalSweepFirstRows) {
    runSweepInBlocks(run, horizontalSweepRowCount(firstRow, rows),
                     [&](int first, int last, SweepBlock& block) {
      for (int i = first; i < last; ++i) {
        const int r = horizontalSweepRow(firstRow, i);
        for (int j = 1; j <= cols - 3; ++j) {
          if (j + 1 <= cols - 3) prefetchHorizontalEdgeMessages(run, r, j + 1);
          sendHorizontalEdgeMessages(run, block, r, j);
          if (run.stop.pollAsPart(block.part)) return;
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
    runSweepInBlocks(run, rows - 3, [&](int first, int last, SweepBlock& block) {
      for (int r = first + 1; r <= last; ++r) {
        for (int j = firstColumn; j <= cols - 2; j += 2) {
          if (j + 2 <= cols - 2) prefetchVerticalEdgeMessages(run, r, j + 2);
          sendVerticalEdgeMessages(run, block, r, j);
          if (run.stop.pollAsPart(block.part)) return;
        }
      }
    });
  }
}

// Asks the kernel to back an edge field with transparent huge pages where it
// offers them: the four edge fields hold 16 N^2 bytes per pixel (4 KiB at
// N = 16, 450 MB for 384 x 288), and their first writes otherwise fault once
// per small page.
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
                          Observer& observer, CanonicalProfile* profile) {
  CanonicalProfile times;
  const Stopwatch runTimer;
  RunStop stop(observer);
  Result result;
  const int labels = options.disparities;
  const SmoothnessTables tables = smoothnessTablesOf(options);
  ThreadTeam team(options.referencePath ? 1 : options.threads);
  const CostSettings costSettings = costSettingsOf(options);
  CostVolume costs = computeMatchingCosts(convertForCost(left, right, costSettings), labels,
                                          costSettings, options.referencePath ? nullptr : &team);
  EdgeTableField edgeTables;  // with edge weights only
  if (options.edgeWeights) {
    PixelArray<uint8_t> colours = colourArrayOf(left);
    edgeTables = edgeTableFieldOf(colours, options.edgeThreshold);
  }
  const EdgeSmoothness smoothness(tables, edgeTables);
  stop.check();
  times.threads = team.threadCount();
  times.costSeconds = runTimer.seconds();
  NodeMessageFields nodes = createNodeMessageFields(costs.rows, costs.cols, labels);
  NodeMessageFields old = createNodeMessageFields(costs.rows, costs.cols, labels);
  EdgeMessageFields edges = createEdgeMessageFields(costs.rows, costs.cols, labels);
  for (EdgeMessageField* field : edgeFieldsOf(edges)) adviseHugePages(*field);
  std::vector<TwoStageScratch> scratch;  // made once for the run, never per message
  std::unique_ptr<EdgeMessageMagnitudeFields> magnitudes;
  if (!options.referencePath) {
    scratch.reserve(static_cast<std::size_t>(team.threadCount()));
    for (int t = 0; t < team.threadCount(); ++t) scratch.emplace_back(labels);
    magnitudes = std::make_unique<EdgeMessageMagnitudeFields>(edges);
  }
  const CanonicalRun run{costs, nodes, old, edges, smoothness, options.referencePath, team,
                         scratch, stop, magnitudes.get()};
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
    const Stopwatch nodeTimer;
    runCanonicalNodePass(costs, nodes, edges, smoothness, options.referencePath, team, stop);
    times.nodeSeconds += nodeTimer.seconds();
    observer.onPassStart(i, 2);
    const Stopwatch edgeTimer;
    runHorizontalEdgePass(run);
    observer.onPassStart(i, 3);
    runVerticalEdgePass(run);
    times.edgeSeconds += edgeTimer.seconds();
    labelling = canonicalLabelling(nodes, costs);
    setLabelling(labelling, costs, smoothness, result);
    const IterationRecord record{0, i, result.energy, iterationTimer.seconds()};
    times.restSeconds += record.seconds;
    result.trace.push_back(record);
    observer.onIterationEnd(record);
  }
  if (kCanonicalIterations == 0) setLabelling(labelling, costs, smoothness, result);
  if (options.subpixel) {
    // Every label has a belief here: the final beliefs of d - 1, d, d + 1.
    result.subpixel = subpixelMap(result.disparity, labels, [&](int r, int c, int d) {
      return std::optional<LabelTriple>(LabelTriple{pixelBelief(costs, nodes, r, c, d - 1),
                                                    pixelBelief(costs, nodes, r, c, d),
                                                    pixelBelief(costs, nodes, r, c, d + 1)});
    });
  }

  magnitudes.reset();
  releasePixelArray(costs);
  releaseNodeMessageFields(nodes);
  releaseNodeMessageFields(old);
  releaseEdgeMessageFields(edges);
  releasePixelArray(edgeTables);
  result.seconds = runTimer.seconds();
  times.restSeconds -= times.nodeSeconds + times.edgeSeconds;
  if (profile != nullptr) *profile = times;
  observer.onFinish(result);
  return result;
}

CanonicalEdgeStats canonicalEdgeStats() {
  return {gAcceleratedMessages.load(), gReferenceFallbacks.load()};
}

}  // namespace kestrel::detail
