// The schedule and the field positions of every update are those of
// level_iterations.cpp; see there for the order of the passes and sweeps.
#include "hierarchical/fast_level_iterations.h"

#include <atomic>
#include <iostream>
#include <limits>
#include <thread>
#include <vector>

#include "core/beliefs.h"
#include "core/energy.h"
#include "core/message_positions.h"
#include "core/parallel_rows.h"
#include "core/stopwatch.h"
#include "hierarchical/fast_message_kernels.h"
#include "hierarchical/label_lists.h"
#include "hierarchical/level_iterations.h"

namespace stereo {

namespace {

// Below this many rows an edge sweep runs on the calling thread.
constexpr int kMinSharedRows = 8;

// Energy of the winner-take-all labelling of the current beliefs, as
// levelEnergy of the straightforward loop computes it: per pixel the belief
// of every candidate (pixelBelief), the first least one strictly below the
// largest finite float, then labellingEnergyOf over those labels.
double fastLevelEnergy(const LabelListField& lists, const CostVolume& costs,
                       const NodeMessageFields& nodes, std::vector<int>& labels) {
  for (int r = 0; r < costs.rows; ++r) {
    for (int c = 0; c < costs.cols; ++c) {
      const LabelList& candidates = lists.at(r, c);
      float least = std::numeric_limits<float>::max();
      int best = -1;
      for (int i = 0; i < candidates.count; ++i) {
        const int k = candidates.labels[i];
        const float belief = pixelBelief(costs, nodes, r, c, k);
        if (belief < least) {
          least = belief;
          best = k;
        }
      }
      labels[static_cast<std::size_t>(r) * costs.cols + c] = best;
    }
  }
  return labellingEnergyOf(costs, [&labels, &costs](int r, int c) {
    return labels[static_cast<std::size_t>(r) * costs.cols + c];
  });
}

// Sender s = (r, j) re-sends its four node messages, reading and writing the
// live fields.
void sendNodeMessagesFrom(int r, int j, const LabelListField& lists, const CostVolume& costs,
                          NodeMessageFields& nodes, const EdgeMessageFields& edges) {
  const float* cost = costs.at(r, j);
  const LabelList& sender = lists.at(r, j);
  for (const NodeUpdate& u : nodeUpdatesFrom(r, j, nodes, edges)) {
    const auto send = u.convention == IndexConvention::kDownRight ? sendNodeMessageFastDownRight
                                                                  : sendNodeMessageFastUpLeft;
    send(cost, u.inA, u.inB, u.inC, sender, lists.at(u.receiver.r, u.receiver.c), u.clusterMsgA,
         u.clusterMsgB, u.out);
  }
}

// A node sweep publishes a row's progress every this many columns.
constexpr int kProgressStep = 8;

// Progress of one row, written by one thread and polled by another, on its
// own cache line. In a node sweep every visited column below `next` is done
// (starts at the row's first column); in the horizontal-edge pass `next` is
// 1 once the task's even row is done.
struct alignas(64) RowProgress {
  std::atomic<int> next{0};
};

// Waits until row r-1 of the sweep has finished column j; `known` caches the
// last value read.
inline void waitForColumn(const std::atomic<int>& above, int j, int& known) {
  for (int polls = 0; known <= j; ++polls) {
    if (polls >= 64) std::this_thread::yield();
    known = above.load(std::memory_order_acquire);
  }
}

// One sweep of the node pass with the rows dealt round-robin to the team:
// thread t runs rows 1 + t, 1 + t + T, ... in order, each in raster order,
// and before (r, j) waits until row r-1 has finished (r-1, j). That is the
// only order the raster sweep imposes (see the header), so the sweep gives
// the raster sweep's bits whatever the timing.
void runNodeSweep(int p, const LabelListField& lists, const CostVolume& costs,
                  NodeMessageFields& nodes, const EdgeMessageFields& edges, ParallelRows& team,
                  std::vector<RowProgress>& progress) {
  const int rows = costs.rows;
  const int cols = costs.cols;
  if (rows < 3 || cols < 3) return;
  const auto firstColumn = [p](int r) { return ((r + p) % 2) + 1; };
  progress[0].next.store(cols, std::memory_order_relaxed);  // row 0 sends nothing
  for (int r = 1; r <= rows - 2; ++r) progress[r].next.store(firstColumn(r), std::memory_order_relaxed);
  const int threads = team.threadCount();
  team.runParts([&](int t) {
    for (int r = 1 + t; r <= rows - 2; r += threads) {
      const std::atomic<int>& above = progress[r - 1].next;
      std::atomic<int>& done = progress[r].next;
      int aboveDone = above.load(std::memory_order_acquire);
      for (int j = firstColumn(r); j <= cols - 2; ++j) {
        waitForColumn(above, j, aboveDone);
        sendNodeMessagesFrom(r, j, lists, costs, nodes, edges);
        // Published every few columns and at the row's end: every store
        // moves the line to this core, so per-pixel stores would make the
        // two threads trade it for each pixel. A published value is always
        // a true lower bound, so the order kept is the same.
        if ((j + 1) % kProgressStep == 0 || j == cols - 2) {
          done.store(j + 1, std::memory_order_release);
        }
      }
    }
  });
}

// Recomputes one cluster-to-edge message.
void sendEdgeUpdate(const EdgeUpdate& u, const LabelListField& lists, const CostVolume& costs) {
  const auto send = u.convention == IndexConvention::kDownRight ? sendEdgeMessageFastDownRight
                                                                : sendEdgeMessageFastUpLeft;
  send(lists.at(u.farA.r, u.farA.c), lists.at(u.farB.r, u.farB.c), lists.at(u.a.r, u.a.c),
       lists.at(u.b.r, u.b.c), u.intoFarA1, u.intoFarA2, u.intoFarB1, u.intoFarB2, u.correctionA,
       u.correctionB, u.oppositeMsg, u.sideMsgA, u.sideMsgB, costs.at(u.farA.r, u.farA.c),
       costs.at(u.farB.r, u.farB.c), u.out);
}

// One row of the horizontal-edge pass: both updates at every column.
void runHorizontalEdgeRow(int r, const LabelListField& lists, const CostVolume& costs,
                          const NodeMessageFields& old, EdgeMessageFields& edges) {
  for (int j = 1; j <= costs.cols - 3; ++j) {
    sendEdgeUpdate(bottomEdgeUpdate(r, j, old, edges), lists, costs);
    sendEdgeUpdate(topEdgeUpdate(r, j, old, edges), lists, costs);
  }
}

// The horizontal-edge pass updates the even rows, then the odd rows. A row's
// updates read horizontal-edge messages only of the rows just above and
// below it (the other parity) and write only their own row; the vertical-edge
// messages they read are not written in this pass. So the pass needs only
// that every even row e runs before the odd rows e - 1 and e + 1, which then
// read its new messages, while e reads their old ones. Task t runs even row
// 2t + 2 and then odd row 2t + 1, after waiting for even row 2t of task
// t - 1: every odd row runs after both its even neighbours, and before
// neither could have read it. The odd row then finds the messages its even
// neighbour just wrote, and the vertical messages it shares with it, still
// cached.
void runHorizontalEdgePass(const LabelListField& lists, const CostVolume& costs,
                           const NodeMessageFields& old, EdgeMessageFields& edges,
                           ParallelRows& team, std::vector<RowProgress>& evenDone) {
  const int lastRow = costs.rows - 2;
  const int tasks = lastRow >= 1 ? (lastRow + 1) / 2 : 0;  // one per odd row
  for (int t = 0; t < tasks; ++t) evenDone[t].next.store(0, std::memory_order_relaxed);
  team.runRowsShared(tasks, kMinSharedRows, [&](int t) {
    const int even = 2 * t + 2;
    if (even <= lastRow) runHorizontalEdgeRow(even, lists, costs, old, edges);
    evenDone[t].next.store(1, std::memory_order_release);
    if (t > 0) {
      for (int polls = 0; evenDone[t - 1].next.load(std::memory_order_acquire) == 0; ++polls) {
        if (polls >= 64) std::this_thread::yield();
      }
    }
    runHorizontalEdgeRow(2 * t + 1, lists, costs, old, edges);
  });
}

// The vertical-edge pass reads and writes vertical-edge messages only in the
// row of the update (the other edge messages it reads are horizontal, which
// this pass does not write). So the pass equals running, row by row, the
// row's even columns and then its odd columns: the odd columns see the even
// columns of their row written, as after the whole first sweep, and no row
// sees another's. Each row then finds its messages still cached for its
// second half, and the rows are independent of each other.
void runVerticalEdgePass(const LabelListField& lists, const CostVolume& costs,
                         const NodeMessageFields& old, EdgeMessageFields& edges,
                         ParallelRows& team) {
  const int passRows = costs.rows - 3 > 0 ? costs.rows - 3 : 0;
  team.runRowsShared(passRows, kMinSharedRows, [&](int t) {
    const int r = 1 + t;
    for (int firstColumn : {2, 1}) {
      for (int j = firstColumn; j <= costs.cols - 2; j += 2) {
        sendEdgeUpdate(leftEdgeUpdate(r, j, old, edges), lists, costs);
        sendEdgeUpdate(rightEdgeUpdate(r, j, old, edges), lists, costs);
      }
    }
  });
}

}  // namespace

void runFastNodePass(const LabelListField& lists, const CostVolume& costs, NodeMessageFields& nodes,
                     const EdgeMessageFields& edges, ParallelRows& team) {
  std::vector<RowProgress> progress(static_cast<std::size_t>(costs.rows > 0 ? costs.rows : 1));
  for (int p : {1, 0}) runNodeSweep(p, lists, costs, nodes, edges, team, progress);
}

void runFastLevelIterations(const LabelMask& mask, const CostVolume& costs,
                            NodeMessageFields& nodes, EdgeMessageFields& edges) {
  ParallelRows team(kSolverThreads);
  runFastLevelIterations(mask, costs, nodes, edges, team);
}

void runFastLevelIterations(const LabelMask& mask, const CostVolume& costs,
                            NodeMessageFields& nodes, EdgeMessageFields& edges,
                            ParallelRows& team) {
  const LabelListField lists = makeLabelListField(mask);
  std::vector<int> labels(static_cast<std::size_t>(costs.rows) * costs.cols);
  // oldFromBelow, oldFromAbove, oldFromRight, oldFromLeft.
  NodeMessageFields old = createNodeMessageFields(costs.rows, costs.cols);
  // Progress flags of the horizontal-edge pass, one per odd row.
  std::vector<RowProgress> progress(static_cast<std::size_t>(costs.rows > 0 ? costs.rows : 1));

  double previous = fastLevelEnergy(lists, costs, nodes, labels);
  std::cout << "initial energy: " << previous << std::endl;

  for (int i = 0; i < kMaxLevelIterations; ++i) {
    const Stopwatch stopwatch;
    std::cout << "itr: " << i << "  ";

    copyNodeMessageFields(old, nodes);
    runFastNodePass(lists, costs, nodes, edges, team);
    runHorizontalEdgePass(lists, costs, old, edges, team, progress);
    runVerticalEdgePass(lists, costs, old, edges, team);

    std::cout << "duration: " << stopwatch.milliseconds() << " ms   ";
    const double energy = fastLevelEnergy(lists, costs, nodes, labels);
    std::cout << "energy: " << energy << std::endl;

    if (energy > previous) break;
    previous = energy;
  }

  releaseNodeMessageFields(old);
}

}  // namespace stereo
