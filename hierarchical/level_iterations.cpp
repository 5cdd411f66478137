// The reference path of the level loop: the schedule of level_iterations.h,
// every update written out in raster order on one thread.
//
// Node pass, in place on the live fields: two sweeps, parity p = 1 then
// p = 0; rows r = 1 .. rows-2, and in row r every column j from
// s = ((r + p) mod 2) + 1 up to cols-2 (so column 1 is visited once per
// iteration, the other interior columns twice). Pixel (r, j) re-sends its four
// node messages fromAbove, fromBelow, fromRight, fromLeft (r, j), in that
// order, each from its data cost, its three other incoming node messages and
// the two cluster messages into the edge it sends through.
//
// Horizontal-edge pass: rows r = 2, 4, .. then r = 1, 3, .. (r <= rows-2),
// columns j = 1 .. cols-3: edgeFromAbove(r, j), then edgeFromBelow(r, j).
// Vertical-edge pass: columns j = 2, 4, .. then j = 1, 3, .. (j <= cols-2),
// rows r = 1 .. rows-3: edgeFromRight(r, j), then edgeFromLeft(r, j).
// Edge messages are read from and written to the live edge fields; node
// messages are read from the copies old* taken at the start of the iteration.
#include "hierarchical/level_iterations.h"

#include <cassert>

#include "core/beliefs.h"
#include "core/energy.h"
#include "core/message_positions.h"
#include "core/run_stop.h"
#include "core/stopwatch.h"
#include "hierarchical/edge_message.h"
#include "hierarchical/node_message.h"

namespace kestrel::detail {

namespace {

// Energy of the winner-take-all labelling of the current beliefs; the
// labelling is offered to `best` where given.
double levelEnergy(const LabelMask& mask, const CostVolume& costs, const NodeMessageFields& nodes,
                   const EdgeSmoothness& smoothness, BestLabelling* best) {
  BeliefField beliefs = computeBeliefField(mask, costs, nodes);
  DisparityMap labels = selectDisparities(beliefs, mask);
  const double energy = labellingEnergy(labels, costs, smoothness);
  if (best != nullptr) {
    best->offer(energy, labels.rows, labels.cols,
                [&labels](int r, int c) { return static_cast<int>(labels(r, c, 0)); });
  }
  releasePixelArray(beliefs);
  releasePixelArray(labels);
  return energy;
}

// Sender s = (r, j) re-sends its four node messages, reading and writing the
// live fields.
void sendNodeMessagesFrom(int r, int j, const LabelMask& mask, const CostVolume& costs,
                          NodeMessageFields& nodes, const EdgeMessageFields& edges,
                          const EdgeSmoothness& smoothness) {
  for (const NodeUpdate& u : nodeUpdatesFrom(r, j, costs, nodes, edges)) {
    const NodeCandidates<const uint8_t*> masks{mask.at(r, j),
                                               mask.at(u.receiver.r, u.receiver.c)};
    withDirection(u.direction, [&](auto d) {
      sendNodeMessage<decltype(d)::value>(u.message, masks, smoothnessOf(u, smoothness));
    });
  }
}

void runNodePass(const LabelMask& mask, const CostVolume& costs, NodeMessageFields& nodes,
                 const EdgeMessageFields& edges, const EdgeSmoothness& smoothness,
                 RunStop& stop) {
  const int rows = costs.rows;
  const int cols = costs.cols;
  for (int p : kNodeSweepParities) {
    forEachNodeSender(
        p, rows, cols,
        [&](int r, int j) { sendNodeMessagesFrom(r, j, mask, costs, nodes, edges, smoothness); },
        [&] { return stop.poll(); });
    stop.check();
  }
}

// Recomputes one cluster-to-edge message.
void sendEdgeUpdate(const EdgeUpdate& u, const LabelMask& mask,
                    const EdgeSmoothness& smoothness) {
  const EdgeCandidates<const uint8_t*> masks{mask.at(u.farA.r, u.farA.c),
                                             mask.at(u.farB.r, u.farB.c), mask.at(u.a.r, u.a.c),
                                             mask.at(u.b.r, u.b.c)};
  withDirection(u.direction, [&](auto d) {
    sendEdgeMessage<decltype(d)::value>(u.message, masks, smoothnessOf(u, smoothness));
  });
}

// Each edge message of a sweep is sent unless the run is stopping, polled
// after every message; the rest of the sweep is skipped then.
void runHorizontalEdgePass(const LabelMask& mask, const CostVolume& costs,
                           const NodeMessageFields& old, EdgeMessageFields& edges,
                           const EdgeSmoothness& smoothness, RunStop& stop) {
  const int rows = costs.rows;
  const auto send = [&](const EdgeUpdate& u) {
    if (!stop.poll()) sendEdgeUpdate(u, mask, smoothness);
  };
  for (int firstRow : kHorizontalSweepFirstRows) {
    for (int i = 0; i < horizontalSweepRowCount(firstRow, rows) && !stop.stopping(); ++i) {
      forEachHorizontalEdgeUpdate(horizontalSweepRow(firstRow, i), costs, old, edges, send);
    }
    stop.check();
  }
}

void runVerticalEdgePass(const LabelMask& mask, const CostVolume& costs,
                         const NodeMessageFields& old, EdgeMessageFields& edges,
                         const EdgeSmoothness& smoothness, RunStop& stop) {
  const int rows = costs.rows;
  const auto send = [&](const EdgeUpdate& u) {
    if (!stop.poll()) sendEdgeUpdate(u, mask, smoothness);
  };
  for (int firstColumn : kVerticalSweepFirstColumns) {
    for (int r = 1; r <= rows - 3 && !stop.stopping(); ++r) {
      forEachVerticalEdgeUpdate(r, firstColumn, costs, old, edges, send);
    }
    stop.check();
  }
}

}  // namespace

void runLevelIterations(const LabelMask& mask, const CostVolume& costs, NodeMessageFields& nodes,
                        EdgeMessageFields& edges, const EdgeSmoothness& smoothness,
                        const LevelProgress& progress) {
  assert(hasEdgeLayout(edges, EdgeFieldLayout::kFull) &&
         edges.messageRows == smoothness.labels() && costs.depth == smoothness.labels() &&
         mask.depth == smoothness.labels());
  // oldFromBelow, oldFromAbove, oldFromRight, oldFromLeft.
  NodeMessageFields old = createNodeMessageFields(costs.rows, costs.cols, costs.depth);
  RunStop stop(progress.observer);
  iterateLevel(
      progress, [&] { return levelEnergy(mask, costs, nodes, smoothness, progress.best); },
      [&] {
        copyNodeMessageFields(old, nodes);
        const Stopwatch nodeTime;
        runNodePass(mask, costs, nodes, edges, smoothness, stop);
        const double nodeSeconds = nodeTime.seconds();
        const Stopwatch edgeTime;
        runHorizontalEdgePass(mask, costs, old, edges, smoothness, stop);
        runVerticalEdgePass(mask, costs, old, edges, smoothness, stop);
        if (progress.profile != nullptr) {
          progress.profile->passes.node += nodeSeconds;
          progress.profile->passes.edge += edgeTime.seconds();
        }
      });
  releaseNodeMessageFields(old);
}

}  // namespace kestrel::detail
