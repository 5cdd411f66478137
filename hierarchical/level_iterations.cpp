// One level of GBP over the candidate labels.
//
// An iteration is three passes over the level's eight message fields:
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
//
// After each iteration the labelling energy of the live node fields is
// printed; the level stops after the first iteration that raises it, or after
// kMaxLevelIterations iterations. Nothing is undone when the energy rises.
#include "hierarchical/level_iterations.h"

#include <iostream>

#include "core/beliefs.h"
#include "core/energy.h"
#include "core/stopwatch.h"
#include "hierarchical/edge_message.h"
#include "hierarchical/node_message.h"

namespace stereo {

namespace {

// Energy of the winner-take-all labelling of the current beliefs.
double levelEnergy(const LabelMask& mask, const CostVolume& costs, const NodeMessageFields& nodes) {
  BeliefField beliefs = computeBeliefField(mask, costs, nodes);
  DisparityMap labels = selectDisparities(beliefs, mask);
  const double energy = labellingEnergy(labels, costs);
  releasePixelArray(beliefs);
  releasePixelArray(labels);
  return energy;
}

// Sender s = (r, j) re-sends its four node messages into (r+1, j), (r-1, j),
// (r, j-1) and (r, j+1), reading and writing the live fields.
void sendNodeMessagesFrom(int r, int j, const LabelMask& mask, const CostVolume& costs,
                          NodeMessageFields& n, const EdgeMessageFields& e) {
  const float* cost = costs.at(r, j);
  const uint8_t* senderMask = mask.at(r, j);

  // 1. Into (r+1, j) through the vertical edge anchored at (r, j).
  sendNodeMessageDownRight(cost, n.fromAbove.at(r - 1, j), n.fromLeft.at(r, j - 1),
                           n.fromRight.at(r, j + 1), senderMask, mask.at(r + 1, j),
                           e.edgeFromLeft.at(r, j - 1), e.edgeFromRight.at(r, j + 1),
                           n.fromAbove.at(r, j));
  // 2. Into (r-1, j) through the vertical edge anchored at (r-1, j).
  sendNodeMessageUpLeft(cost, n.fromBelow.at(r + 1, j), n.fromLeft.at(r, j - 1),
                        n.fromRight.at(r, j + 1), senderMask, mask.at(r - 1, j),
                        e.edgeFromLeft.at(r - 1, j - 1), e.edgeFromRight.at(r - 1, j + 1),
                        n.fromBelow.at(r, j));
  // 3. Into (r, j-1) through the horizontal edge anchored at (r, j-1).
  sendNodeMessageUpLeft(cost, n.fromAbove.at(r - 1, j), n.fromBelow.at(r + 1, j),
                        n.fromRight.at(r, j + 1), senderMask, mask.at(r, j - 1),
                        e.edgeFromAbove.at(r - 1, j - 1), e.edgeFromBelow.at(r + 1, j - 1),
                        n.fromRight.at(r, j));
  // 4. Into (r, j+1) through the horizontal edge anchored at (r, j).
  sendNodeMessageDownRight(cost, n.fromAbove.at(r - 1, j), n.fromBelow.at(r + 1, j),
                           n.fromLeft.at(r, j - 1), senderMask, mask.at(r, j + 1),
                           e.edgeFromAbove.at(r - 1, j), e.edgeFromBelow.at(r + 1, j),
                           n.fromLeft.at(r, j));
}

void runNodePass(const LabelMask& mask, const CostVolume& costs, NodeMessageFields& nodes,
                 const EdgeMessageFields& edges) {
  const int rows = costs.rows;
  const int cols = costs.cols;
  for (int p : {1, 0}) {
    for (int r = 1; r <= rows - 2; ++r) {
      const int s = ((r + p) % 2) + 1;
      for (int j = s; j <= cols - 2; ++j) sendNodeMessagesFrom(r, j, mask, costs, nodes, edges);
    }
  }
}

// edgeFromAbove(r, j): cluster rows r..r+1, columns j..j+1 into its bottom
// edge; a = (r+1, j), b = (r+1, j+1), a' = (r, j), b' = (r, j+1).
void sendIntoBottomEdge(int r, int j, const LabelMask& mask, const CostVolume& costs,
                        const NodeMessageFields& old, EdgeMessageFields& e) {
  sendEdgeMessageDownRight(mask.at(r, j), mask.at(r, j + 1),                            // a', b'
                           mask.at(r + 1, j), mask.at(r + 1, j + 1),                    // a, b
                           old.fromAbove.at(r - 1, j), old.fromLeft.at(r, j - 1),       // into a'
                           old.fromAbove.at(r - 1, j + 1), old.fromRight.at(r, j + 2),  // into b'
                           old.fromAbove.at(r, j), old.fromAbove.at(r, j + 1),  // into a, into b
                           e.edgeFromAbove.at(r - 1, j),                        // into {a', b'}
                           e.edgeFromLeft.at(r, j - 1),                         // into {a, a'}
                           e.edgeFromRight.at(r, j + 2),                        // into {b, b'}
                           costs.at(r, j), costs.at(r, j + 1),                  // a', b'
                           e.edgeFromAbove.at(r, j));
}

// edgeFromBelow(r, j): cluster rows r-1..r, columns j..j+1 into its top edge;
// a = (r-1, j), b = (r-1, j+1), a' = (r, j), b' = (r, j+1).
void sendIntoTopEdge(int r, int j, const LabelMask& mask, const CostVolume& costs,
                     const NodeMessageFields& old, EdgeMessageFields& e) {
  sendEdgeMessageUpLeft(mask.at(r, j), mask.at(r, j + 1),                            // a', b'
                        mask.at(r - 1, j), mask.at(r - 1, j + 1),                    // a, b
                        old.fromBelow.at(r + 1, j), old.fromLeft.at(r, j - 1),       // into a'
                        old.fromBelow.at(r + 1, j + 1), old.fromRight.at(r, j + 2),  // into b'
                        old.fromBelow.at(r, j), old.fromBelow.at(r, j + 1),  // into a, into b
                        e.edgeFromBelow.at(r + 1, j),                        // into {a', b'}
                        e.edgeFromLeft.at(r - 1, j - 1),                     // into {a, a'}
                        e.edgeFromRight.at(r - 1, j + 2),                    // into {b, b'}
                        costs.at(r, j), costs.at(r, j + 1),                  // a', b'
                        e.edgeFromBelow.at(r, j));
}

// edgeFromRight(r, j): cluster rows r..r+1, columns j-1..j into its left edge;
// a = (r, j-1), b = (r+1, j-1), a' = (r, j), b' = (r+1, j).
void sendIntoLeftEdge(int r, int j, const LabelMask& mask, const CostVolume& costs,
                      const NodeMessageFields& old, EdgeMessageFields& e) {
  sendEdgeMessageUpLeft(mask.at(r, j), mask.at(r + 1, j),                            // a', b'
                        mask.at(r, j - 1), mask.at(r + 1, j - 1),                    // a, b
                        old.fromRight.at(r, j + 1), old.fromAbove.at(r - 1, j),      // into a'
                        old.fromRight.at(r + 1, j + 1), old.fromBelow.at(r + 2, j),  // into b'
                        old.fromRight.at(r, j), old.fromRight.at(r + 1, j),  // into a, into b
                        e.edgeFromRight.at(r, j + 1),                        // into {a', b'}
                        e.edgeFromAbove.at(r - 1, j - 1),                    // into {a, a'}
                        e.edgeFromBelow.at(r + 2, j - 1),                    // into {b, b'}
                        costs.at(r, j), costs.at(r + 1, j),                  // a', b'
                        e.edgeFromRight.at(r, j));
}

// edgeFromLeft(r, j): cluster rows r..r+1, columns j..j+1 into its right edge;
// a = (r, j+1), b = (r+1, j+1), a' = (r, j), b' = (r+1, j).
void sendIntoRightEdge(int r, int j, const LabelMask& mask, const CostVolume& costs,
                       const NodeMessageFields& old, EdgeMessageFields& e) {
  sendEdgeMessageDownRight(mask.at(r, j), mask.at(r + 1, j),                           // a', b'
                           mask.at(r, j + 1), mask.at(r + 1, j + 1),                   // a, b
                           old.fromLeft.at(r, j - 1), old.fromAbove.at(r - 1, j),      // into a'
                           old.fromLeft.at(r + 1, j - 1), old.fromBelow.at(r + 2, j),  // into b'
                           old.fromLeft.at(r, j), old.fromLeft.at(r + 1, j),  // into a, into b
                           e.edgeFromLeft.at(r, j - 1),                       // into {a', b'}
                           e.edgeFromAbove.at(r - 1, j),                      // into {a, a'}
                           e.edgeFromBelow.at(r + 2, j),                      // into {b, b'}
                           costs.at(r, j), costs.at(r + 1, j),                // a', b'
                           e.edgeFromLeft.at(r, j));
}

void runHorizontalEdgePass(const LabelMask& mask, const CostVolume& costs,
                           const NodeMessageFields& old, EdgeMessageFields& edges) {
  const int rows = costs.rows;
  const int cols = costs.cols;
  for (int firstRow : {2, 1}) {
    for (int r = firstRow; r <= rows - 2; r += 2) {
      for (int j = 1; j <= cols - 3; ++j) {
        sendIntoBottomEdge(r, j, mask, costs, old, edges);
        sendIntoTopEdge(r, j, mask, costs, old, edges);
      }
    }
  }
}

void runVerticalEdgePass(const LabelMask& mask, const CostVolume& costs,
                         const NodeMessageFields& old, EdgeMessageFields& edges) {
  const int rows = costs.rows;
  const int cols = costs.cols;
  for (int firstColumn : {2, 1}) {
    for (int r = 1; r <= rows - 3; ++r) {
      for (int j = firstColumn; j <= cols - 2; j += 2) {
        sendIntoLeftEdge(r, j, mask, costs, old, edges);
        sendIntoRightEdge(r, j, mask, costs, old, edges);
      }
    }
  }
}

}  // namespace

void runLevelIterations(const LabelMask& mask, const CostVolume& costs, NodeMessageFields& nodes,
                        EdgeMessageFields& edges) {
  // oldFromBelow, oldFromAbove, oldFromRight, oldFromLeft.
  NodeMessageFields old = createNodeMessageFields(costs.rows, costs.cols);

  double previous = levelEnergy(mask, costs, nodes);
  std::cout << "initial energy: " << previous << std::endl;

  for (int i = 0; i < kMaxLevelIterations; ++i) {
    const Stopwatch stopwatch;
    std::cout << "itr: " << i << "  ";

    copyNodeMessageFields(old, nodes);
    runNodePass(mask, costs, nodes, edges);
    runHorizontalEdgePass(mask, costs, old, edges);
    runVerticalEdgePass(mask, costs, old, edges);

    std::cout << "duration: " << stopwatch.milliseconds() << " ms   ";
    const double energy = levelEnergy(mask, costs, nodes);
    std::cout << "energy: " << energy << std::endl;

    if (energy > previous) break;
    previous = energy;
  }

  releaseNodeMessageFields(old);
}

}  // namespace stereo
