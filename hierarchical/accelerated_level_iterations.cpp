// The schedule and the field positions of every update are those of
// level_iterations.cpp; see there for the order of the passes and sweeps.
#include "hierarchical/accelerated_level_iterations.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "core/beliefs.h"
#include "core/energy.h"
#include "core/message_positions.h"
#include "core/run_stop.h"
#include "core/thread_team.h"
#include "core/stopwatch.h"
#include "hierarchical/accelerated_message_kernels.h"
#include "hierarchical/compact_fields.h"
#include "hierarchical/edge_pass_plan.h"
#include "core/label_lists.h"
#include "hierarchical/level_iterations.h"

namespace kestrel::detail {

namespace {

// Below this many rows per thread the energy report runs on one thread.
constexpr int kMinEnergyRows = 16;

}  // namespace

void compactWinnerPositions(const CostVolume& costs, const NodeMessageFields& nodes,
                            const LabelListField& lists, int firstRow, int lastRow,
                            std::vector<int>& positions) {
  for (int r = firstRow; r < lastRow; ++r) {
    for (int c = 0; c < costs.cols; ++c) {
      const LabelList list = lists.at(r, c);
      // The belief of the i-th candidate adds entry i of its cost and of its
      // four incoming messages (compact_fields.h).
      const int best = leastBeliefLabelOf(
          [&](auto visit) {
            for (int i = 0; i < list.count; ++i) visit(i);
          },
          [&](int i) { return pixelBelief(costs, nodes, r, c, i); });
      // Every pixel has candidates, and the bound on W keeps their beliefs finite.
      assert(best >= 0 && best < list.count);
      positions[static_cast<std::size_t>(r) * costs.cols + c] = best;
    }
  }
}

double compactLabellingEnergy(const CostVolume& costs, const LabelListField& lists,
                              const std::vector<int>& positions,
                              const EdgeSmoothness& smoothness, BestLabelling* best) {
  const auto position = [&](int r, int c) {
    return positions[static_cast<std::size_t>(r) * costs.cols + c];
  };
  const auto label = [&](int r, int c) { return lists.at(r, c).labels[position(r, c)]; };
  const double energy = labellingEnergyOf(
      costs.rows, costs.cols, [&](int r, int c) { return costs(r, c, position(r, c)); }, label,
      smoothness);
  if (best != nullptr) best->offer(energy, costs.rows, costs.cols, label);
  return energy;
}

namespace {

// Energy of the winner-take-all labelling of the current beliefs, as
// levelEnergy of the reference loop computes it: per pixel the belief of
// every candidate, the first least one strictly below the largest finite
// float, then the energy of those labels; the labelling is offered to
// `best` where given. The rows' winners are independent and split over the
// team; the energy then adds its terms in its own fixed order.
double acceleratedLevelEnergy(const LabelListField& lists, const CostVolume& costs,
                              const NodeMessageFields& nodes, const EdgeSmoothness& smoothness,
                              std::vector<int>& positions, ThreadTeam& team, BestLabelling* best) {
  team.runRowBlocks(costs.rows, kMinEnergyRows, [&](int first, int last) {
    compactWinnerPositions(costs, nodes, lists, first, last, positions);
  });
  return compactLabellingEnergy(costs, lists, positions, smoothness, best);
}

// copyNodeMessageFields(old, nodes), the four fields shared out over the team.
void copyNodeMessageFieldsOn(ThreadTeam& team, NodeMessageFields& old,
                             const NodeMessageFields& nodes) {
  const std::array<std::pair<NodeMessageField*, const NodeMessageField*>, 4> fields{{
      {&old.fromBelow, &nodes.fromBelow},
      {&old.fromAbove, &nodes.fromAbove},
      {&old.fromRight, &nodes.fromRight},
      {&old.fromLeft, &nodes.fromLeft},
  }};
  team.runParts([&](int t) {
    for (std::size_t f = t; f < fields.size(); f += team.threadCount()) {
      copyPixelArray(*fields[f].first, *fields[f].second);
    }
  });
}

// What every update of a level shares: its lists, the smoothness term of
// every edge and, per part of the team, the edge kernel's working memory.
struct LevelKernels {
  const LabelListField& lists;
  const EdgeSmoothness& smoothness;
  std::vector<EdgeKernelScratch>& scratch;  // index: the team part running the update
};

// Sender s = (r, j) re-sends its four node messages, reading and writing the
// live fields.
void sendNodeMessagesFrom(int r, int j, const LevelKernels& kernels, const CostVolume& costs,
                          NodeMessageFields& nodes, const EdgeMessageFields& edges) {
  const LabelList sender = kernels.lists.at(r, j);
  const int stride = kernels.lists.stride();
  for (const NodeUpdate& u : nodeUpdatesFrom(r, j, costs, nodes, edges)) {
    const NodeLists candidates{sender, kernels.lists.at(u.receiver.r, u.receiver.c)};
    withDirection(u.direction, [&](auto d) {
      sendNodeMessageAccelerated<decltype(d)::value>(u.message, candidates,
                                                     smoothnessOf(u, kernels.smoothness), stride);
    });
  }
}

// The first node sweep publishes its progress every this many columns.
constexpr int kProgressStep = 8;

// Recomputes one cluster-to-edge message on the thread of team part `part`.
void sendEdgeUpdate(const EdgeUpdate& u, const LevelKernels& kernels, int part) {
  const LabelListField& lists = kernels.lists;
  const EdgeLists candidates{lists.at(u.farA.r, u.farA.c), lists.at(u.farB.r, u.farB.c),
                             lists.at(u.a.r, u.a.c), lists.at(u.b.r, u.b.c)};
  withDirection(u.direction, [&](auto d) {
    sendEdgeMessageAccelerated<decltype(d)::value>(
        u.message, candidates, smoothnessOf(u, kernels.smoothness), kernels.scratch[part]);
  });
}

// One row of the horizontal-edge pass: both updates at every column.
void runHorizontalEdgeRow(int r, const LevelKernels& kernels, int part, const CostVolume& costs,
                          const NodeMessageFields& old, EdgeMessageFields& edges) {
  forEachHorizontalEdgeUpdate(r, costs, old, edges,
                              [&](const EdgeUpdate& u) { sendEdgeUpdate(u, kernels, part); });
}

// One row of the vertical-edge pass: the row's even columns, then its odd
// columns (see edge_pass_plan.h).
void runVerticalEdgeRow(int r, const LevelKernels& kernels, int part, const CostVolume& costs,
                        const NodeMessageFields& old, EdgeMessageFields& edges) {
  for (int firstColumn : kVerticalSweepFirstColumns) {
    forEachVerticalEdgeUpdate(r, firstColumn, costs, old, edges,
                              [&](const EdgeUpdate& u) { sendEdgeUpdate(u, kernels, part); });
  }
}

// The time one team part spent in node and in edge updates during one
// iteration's passes (run_profile.h), on a cache line of its own.
struct alignas(64) PartTimes {
  double node = 0;
  double edge = 0;
};

// Runs item i of the plan on the thread of team part `part`, adding its time
// to the part's edge time; it gives up at its next wait once the run is
// stopping.
void runEdgeItem(int i, const LevelKernels& kernels, int part, const CostVolume& costs,
                 const NodeMessageFields& old, EdgeMessageFields& edges, EdgePassPlan& plan,
                 const RunStop& stop, PartTimes& times) {
  const Stopwatch stopwatch;
  runEdgePassItem(
      plan, i, [&](int r) { runHorizontalEdgeRow(r, kernels, part, costs, old, edges); },
      [&](int r) { runVerticalEdgeRow(r, kernels, part, costs, old, edges); },
      [&] { return stop.stopping(); });
  times.edge += stopwatch.seconds();
}

// One iteration's passes after the copies: the node pass and, with a plan,
// both edge passes.
//
// The node pass: the sweep of parity 1 (S1), then the sweep of parity 0
// (S2), each in raster order, in place. With two threads the sweeps run as a
// pipeline, S1 on one and S2 on the other, S2 (r, j) starting only once S1
// has finished (r + 1, j) (on the last row: the whole sweep). That keeps every
// read of both sweeps as in the serial order:
// - S1 (r, j) reads fromAbove(r-1, j), fromLeft(r, j-1), fromRight(r, j+1)
//   and fromBelow(r+1, j) before S2 writes them: S2 reaches (r-1, j), the
//   first of them it visits, only after S1 is past (r, j).
// - S2 (r, j) reads fromAbove(r-1, j) and fromLeft(r, j-1) from its own
//   earlier updates, and fromRight(r, j+1) and fromBelow(r+1, j) as S1 left
//   them: S1 has passed both, S2 has not reached them.
// S2 thus reads what S1 wrote a row or two before, still cached. Progress of
// S1 is published by linear position r * cols + j + 1.
//
// The edge passes read node messages only from the copies, so they depend on
// the node pass only through the edge messages it reads, which they must not
// overwrite early: an edge item runs once S2 has done the node rows that read
// what it writes (S1 is ahead of S2). S2, which finds its data cached, keeps
// close behind S1 and waits for it now and then; it runs the next edge item
// instead whenever one is ready, and both threads take the remaining items when
// their sweep is done. Every wait is for work already under way that never
// waits for the waiter, so the waits always end.
//
// A stop request (core/run_stop.h) is polled by part 0 after each of its
// rows and items; every thread then leaves at its next row, item or wait
// without publishing progress it has not made (so no thread runs ahead of
// work not done), and the caller throws once the parts are over.
//
// Where given, `times` gets the thread-seconds of node and edge updates: each
// edge item is timed, and each sweep less the waits of S2 (and the edge
// items it runs while it waits).
void runPasses(const LevelKernels& kernels, const CostVolume& costs, NodeMessageFields& nodes,
               const NodeMessageFields& old, EdgeMessageFields& edges, ThreadTeam& team,
               EdgePassPlan* plan, RunStop& stop, PassTimes* times) {
  const int rows = costs.rows;
  const int cols = costs.cols;
  const int lastRow = rows - 2;
  const bool nodePass = rows >= 3 && cols >= 3;
  int items = 0;
  if (plan != nullptr) {
    prepareEdgePasses(rows, *plan);
    items = static_cast<int>(plan->items.size());
  }
  constexpr long long kFinished = std::numeric_limits<long long>::max();
  // A sweep: false when it ended early, beforeUpdate(r, j) having given up
  // its wait or stopAfterRow(r) being true.
  auto sweep = [&](int p, auto&& beforeUpdate, auto&& afterUpdate, auto&& stopAfterRow) {
    for (int r = 1; r <= lastRow; ++r) {
      for (int j = firstNodeColumn(r, p); j <= cols - 2; ++j) {
        if (!beforeUpdate(r, j)) return false;
        sendNodeMessagesFrom(r, j, kernels, costs, nodes, edges);
        afterUpdate(r, j);
      }
      if (stopAfterRow(r)) return false;
    }
    return true;
  };
  const auto go = [](int, int) { return true; };
  const auto nothing = [](int, int) {};
  const auto polled = [&](int) { return stop.poll(); };
  const auto stopping = [&] { return stop.stopping(); };
  std::vector<PartTimes> partTimes(team.threadCount());
  const auto addTimes = [&] {
    if (times == nullptr) return;
    for (const PartTimes& part : partTimes) {
      times->node += part.node;
      times->edge += part.edge;
    }
  };
  std::atomic<int> nextItem{0};
  Progress first;       // positions of S1 below this are done
  Progress secondRows;  // rows 1 .. this of S2 are done
  secondRows.value.store(nodePass ? 0 : kFinished, std::memory_order_relaxed);
  // Takes and runs the rest of the items on team part `part`, each once S2
  // has done its rows.
  const auto drainItems = [&](int part) {
    for (int i = nextItem.fetch_add(1); i < items && !stop.pollAsPart(part);
         i = nextItem.fetch_add(1)) {
      long long known = 0;
      if (!waitBeyond(secondRows.value, plan->required[i] - 1, known, stopping)) return;
      runEdgeItem(i, kernels, part, costs, old, edges, *plan, stop, partTimes[part]);
    }
  };
  if (team.threadCount() == 1) {
    if (nodePass) {
      const Stopwatch stopwatch;
      const bool done = sweep(1, go, nothing, polled) && sweep(0, go, nothing, polled);
      partTimes[0].node = stopwatch.seconds();
      if (!done) return addTimes();
    }
    secondRows.value.store(kFinished, std::memory_order_relaxed);
    drainItems(0);
    return addTimes();
  }
  team.runParts([&](int t) {
    if (t == 0 && nodePass) {
      const Stopwatch stopwatch;
      const bool done = sweep(1, go, [&](int r, int j) {
        // Every few columns and at a row's end: each store moves the line to
        // this core, so a store per pixel would have the threads trade it
        // for every pixel. A published value is always a true lower bound.
        if ((j + 1) % kProgressStep == 0 || j == cols - 2) {
          first.value.store(static_cast<long long>(r) * cols + j + 1, std::memory_order_release);
        }
      }, polled);
      if (done) first.value.store(kFinished, std::memory_order_release);
      partTimes[t].node = stopwatch.seconds();
    } else if (t == 1 && nodePass) {
      const Stopwatch stopwatch;
      double waited = 0;
      long long known = 0;
      int rowsDone = 0;
      // Runs the next item if S2 has done the rows it needs; false if none.
      const auto tryItem = [&] {
        int i = nextItem.load(std::memory_order_relaxed);
        if (i >= items || plan->required[i] > rowsDone) return false;
        if (nextItem.compare_exchange_strong(i, i + 1)) {
          runEdgeItem(i, kernels, t, costs, old, edges, *plan, stop, partTimes[t]);
        }
        return true;
      };
      const bool done = sweep(0, [&](int r, int j) {
        const long long needed =
            r < lastRow ? static_cast<long long>(r + 1) * cols + j : kFinished - 1;
        if (known > needed) return true;
        const Stopwatch wait;
        const bool ready = waitBeyond(first.value, needed, known, tryItem, stopping);
        waited += wait.seconds();
        return ready;
      }, nothing, [&](int r) {
        rowsDone = r;
        secondRows.value.store(r, std::memory_order_release);
        return stop.stopping();
      });
      if (done) secondRows.value.store(kFinished, std::memory_order_release);
      partTimes[t].node = stopwatch.seconds() - waited;
    }
    drainItems(t);
  }, [&] { stop.poll(); });
  addTimes();
}

}  // namespace

void runAcceleratedNodePass(const LabelListField& lists, const CostVolume& costs,
                            NodeMessageFields& nodes, EdgeMessageFields& edges,
                            const EdgeSmoothness& smoothness, ThreadTeam& team) {
  assert(hasEdgeLayout(edges, EdgeFieldLayout::kCompact) && edges.messageRows == lists.stride());
  std::vector<EdgeKernelScratch> noScratch;  // the node pass sends no edge message
  const LevelKernels kernels{lists, smoothness, noScratch};
  Observer unasked;  // never stops the pass
  RunStop stop(unasked);
  runPasses(kernels, costs, nodes, nodes, edges, team, nullptr, stop, nullptr);
}

void runAcceleratedLevelIterations(const LabelListField& lists, const CostVolume& costs,
                                   NodeMessageFields& nodes, EdgeMessageFields& edges,
                                   const EdgeSmoothness& smoothness, ThreadTeam& team,
                                   const LevelProgress& progress,
                                   NodeMessageFields* workingCopies) {
  assert(hasEdgeLayout(edges, EdgeFieldLayout::kCompact) && edges.messageRows == lists.stride() &&
         costs.depth == lists.stride() && nodes.fromBelow.depth == lists.stride());
  std::vector<EdgeKernelScratch> scratch;
  scratch.reserve(team.threadCount());
  for (int t = 0; t < team.threadCount(); ++t) scratch.emplace_back(lists.stride());
  const LevelKernels kernels{lists, smoothness, scratch};
  std::vector<int> labels(static_cast<std::size_t>(costs.rows) * costs.cols);
  // oldFromBelow, oldFromAbove, oldFromRight, oldFromLeft.
  NodeMessageFields ownCopies;
  if (workingCopies == nullptr) {
    ownCopies = createNodeMessageFields(costs.rows, costs.cols, lists.stride());
  }
  NodeMessageFields& old = workingCopies != nullptr ? *workingCopies : ownCopies;
  EdgePassPlan plan;
  RunStop stop(progress.observer);
  iterateLevel(
      progress,
      [&] {
        return acceleratedLevelEnergy(lists, costs, nodes, smoothness, labels, team,
                                      progress.best);
      },
      [&] {
        copyNodeMessageFieldsOn(team, old, nodes);
        runPasses(kernels, costs, nodes, old, edges, team, &plan, stop,
                  progress.profile != nullptr ? &progress.profile->passes : nullptr);
        stop.check();
      });
  releaseNodeMessageFields(ownCopies);
}

}  // namespace kestrel::detail
