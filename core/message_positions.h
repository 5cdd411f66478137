// Where every message update of one GBP iteration reads and writes, for both
// solvers: one table for the node pass and one per edge update, so the level
// loops of both programs (reference and accelerated alike) share a
// single statement of the region graph's update positions.
//
// Directions (core/message_direction.h): an update whose edge table is read
// at 16*k + l (node message, sender label k, receiver label l) or whose side
// tables are read at 16*x' + x (edge message) runs its kernel with
// kDownRight; the transposed readings with kUpLeft.
//
// Summands come in a fixed order: the sender's three other incoming node
// messages and the two cluster messages into the edge (node updates), and the
// two node messages into a' and into b' (edge updates), each as the update
// table lists them.
#pragma once

#include <array>

#include "core/edge_smoothness.h"
#include "core/message_direction.h"
#include "core/message_inputs.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

struct PixelPosition {
  int r;
  int c;
};

// One node-message update: sender s into the receiving pixel t; the message
// is written to the live entry at s that holds the message into t.
struct NodeUpdate {
  MessageDirection direction;
  PixelPosition sender;
  PixelPosition receiver;
  NodeMessageInputs message;
};

// The term of the edge {s, t} that a node update sends through.
inline const SmoothnessTable& smoothnessOf(const NodeUpdate& u, const EdgeSmoothness& smoothness) {
  return smoothness.between(u.sender.r, u.sender.c, u.receiver.r, u.receiver.c);
}

// The sweeps of one iteration, in their order. Node pass: a sweep of parity
// p = 1, then one of p = 0, each over rows 1 .. rows-2; row r starts at
// column firstNodeColumn(r, p) and runs through every column to cols - 2.
// Horizontal-edge pass: rows 2, 4, .. then rows 1, 3, .. (to rows - 2).
// Vertical-edge pass: columns 2, 4, .. then columns 1, 3, .. (to cols - 2),
// each sweep over rows 1 .. rows-3.
constexpr int kNodeSweepParities[] = {1, 0};
constexpr int kHorizontalSweepFirstRows[] = {2, 1};
constexpr int kVerticalSweepFirstColumns[] = {2, 1};

// Column where row r starts in the node sweep of parity p.
inline int firstNodeColumn(int r, int p) { return ((r + p) % 2) + 1; }

// Calls send(r, j) for every sender of the node sweep of parity p, in order;
// after each row, stopAfterRow() (when given) may end the sweep by
// returning true.
template <class Send, class StopAfterRow>
void forEachNodeSender(int p, int rows, int cols, Send send, StopAfterRow stopAfterRow) {
  for (int r = 1; r <= rows - 2; ++r) {
    for (int j = firstNodeColumn(r, p); j <= cols - 2; ++j) send(r, j);
    if (stopAfterRow()) return;
  }
}
template <class Send>
void forEachNodeSender(int p, int rows, int cols, Send send) {
  forEachNodeSender(p, rows, cols, send, [] { return false; });
}

// Rows of the horizontal-edge sweep that starts at firstRow, in order.
inline int horizontalSweepRowCount(int firstRow, int rows) {
  return rows - 2 >= firstRow ? (rows - 2 - firstRow) / 2 + 1 : 0;
}
inline int horizontalSweepRow(int firstRow, int i) { return firstRow + 2 * i; }

// The four messages pixel (r, j) sends, in the order they are recomputed:
// down into (r+1, j), up into (r-1, j), left into (r, j-1), right into
// (r, j+1). All read the live fields, so each sees the ones before it.
inline std::array<NodeUpdate, 4> nodeUpdatesFrom(int r, int j, const CostVolume& costs,
                                                 NodeMessageFields& n,
                                                 const EdgeMessageFields& e) {
  using D = MessageDirection;
  const float* cost = costs.at(r, j);
  return {{
      {D::kDownRight, {r, j}, {r + 1, j},
       {cost, n.fromAbove.at(r - 1, j), n.fromLeft.at(r, j - 1), n.fromRight.at(r, j + 1),
        e.edgeFromLeft.at(r, j - 1), e.edgeFromRight.at(r, j + 1), n.fromAbove.at(r, j)}},
      {D::kUpLeft, {r, j}, {r - 1, j},
       {cost, n.fromBelow.at(r + 1, j), n.fromLeft.at(r, j - 1), n.fromRight.at(r, j + 1),
        e.edgeFromLeft.at(r - 1, j - 1), e.edgeFromRight.at(r - 1, j + 1), n.fromBelow.at(r, j)}},
      {D::kUpLeft, {r, j}, {r, j - 1},
       {cost, n.fromAbove.at(r - 1, j), n.fromBelow.at(r + 1, j), n.fromRight.at(r, j + 1),
        e.edgeFromAbove.at(r - 1, j - 1), e.edgeFromBelow.at(r + 1, j - 1), n.fromRight.at(r, j)}},
      {D::kDownRight, {r, j}, {r, j + 1},
       {cost, n.fromAbove.at(r - 1, j), n.fromBelow.at(r + 1, j), n.fromLeft.at(r, j - 1),
        e.edgeFromAbove.at(r - 1, j), e.edgeFromBelow.at(r + 1, j), n.fromLeft.at(r, j)}},
  }};
}

// One edge-message update: a cluster into its edge {a, b}, a the edge's
// anchor, a' the cluster pixel next to a, b' the one next to b. Node messages
// come from the working copies (old), edge messages from the live fields.
struct EdgeUpdate {
  MessageDirection direction;
  PixelPosition a, b, farA, farB;
  EdgeMessageInputs message;
};

// The terms of the cluster's opposite edge {a', b'} and side edges {a, a'}
// and {b, b'} in an edge update.
inline ClusterSmoothness smoothnessOf(const EdgeUpdate& u, const EdgeSmoothness& smoothness) {
  return {smoothness.between(u.farA.r, u.farA.c, u.farB.r, u.farB.c),
          smoothness.between(u.a.r, u.a.c, u.farA.r, u.farA.c),
          smoothness.between(u.b.r, u.b.c, u.farB.r, u.farB.c)};
}

// edgeFromAbove(r, j): cluster rows r..r+1, columns j..j+1 into its bottom edge.
inline EdgeUpdate bottomEdgeUpdate(int r, int j, const CostVolume& costs,
                                   const NodeMessageFields& old, EdgeMessageFields& e) {
  return {MessageDirection::kDownRight,
          {r + 1, j}, {r + 1, j + 1}, {r, j}, {r, j + 1},
          {old.fromAbove.at(r - 1, j), old.fromLeft.at(r, j - 1),
           old.fromAbove.at(r - 1, j + 1), old.fromRight.at(r, j + 2),
           old.fromAbove.at(r, j), old.fromAbove.at(r, j + 1),
           e.edgeFromAbove.at(r - 1, j), e.edgeFromLeft.at(r, j - 1), e.edgeFromRight.at(r, j + 2),
           costs.at(r, j), costs.at(r, j + 1),
           e.edgeFromAbove.at(r, j)}};
}

// edgeFromBelow(r, j): cluster rows r-1..r, columns j..j+1 into its top edge.
inline EdgeUpdate topEdgeUpdate(int r, int j, const CostVolume& costs,
                                const NodeMessageFields& old, EdgeMessageFields& e) {
  return {MessageDirection::kUpLeft,
          {r - 1, j}, {r - 1, j + 1}, {r, j}, {r, j + 1},
          {old.fromBelow.at(r + 1, j), old.fromLeft.at(r, j - 1),
           old.fromBelow.at(r + 1, j + 1), old.fromRight.at(r, j + 2),
           old.fromBelow.at(r, j), old.fromBelow.at(r, j + 1),
           e.edgeFromBelow.at(r + 1, j), e.edgeFromLeft.at(r - 1, j - 1),
           e.edgeFromRight.at(r - 1, j + 2),
           costs.at(r, j), costs.at(r, j + 1),
           e.edgeFromBelow.at(r, j)}};
}

// edgeFromRight(r, j): cluster rows r..r+1, columns j-1..j into its left edge.
inline EdgeUpdate leftEdgeUpdate(int r, int j, const CostVolume& costs,
                                 const NodeMessageFields& old, EdgeMessageFields& e) {
  return {MessageDirection::kUpLeft,
          {r, j - 1}, {r + 1, j - 1}, {r, j}, {r + 1, j},
          {old.fromRight.at(r, j + 1), old.fromAbove.at(r - 1, j),
           old.fromRight.at(r + 1, j + 1), old.fromBelow.at(r + 2, j),
           old.fromRight.at(r, j), old.fromRight.at(r + 1, j),
           e.edgeFromRight.at(r, j + 1), e.edgeFromAbove.at(r - 1, j - 1),
           e.edgeFromBelow.at(r + 2, j - 1),
           costs.at(r, j), costs.at(r + 1, j),
           e.edgeFromRight.at(r, j)}};
}

// edgeFromLeft(r, j): cluster rows r..r+1, columns j..j+1 into its right edge.
inline EdgeUpdate rightEdgeUpdate(int r, int j, const CostVolume& costs,
                                  const NodeMessageFields& old, EdgeMessageFields& e) {
  return {MessageDirection::kDownRight,
          {r, j + 1}, {r + 1, j + 1}, {r, j}, {r + 1, j},
          {old.fromLeft.at(r, j - 1), old.fromAbove.at(r - 1, j),
           old.fromLeft.at(r + 1, j - 1), old.fromBelow.at(r + 2, j),
           old.fromLeft.at(r, j), old.fromLeft.at(r + 1, j),
           e.edgeFromLeft.at(r, j - 1), e.edgeFromAbove.at(r - 1, j), e.edgeFromBelow.at(r + 2, j),
           costs.at(r, j), costs.at(r + 1, j),
           e.edgeFromLeft.at(r, j)}};
}

// The updates of row r of the horizontal-edge pass, in their order: at each
// column j = 1 .. cols-3 the bottom, then the top edge update.
template <class Send>
void forEachHorizontalEdgeUpdate(int r, const CostVolume& costs, const NodeMessageFields& old,
                                 EdgeMessageFields& e, Send send) {
  for (int j = 1; j <= costs.cols - 3; ++j) {
    send(bottomEdgeUpdate(r, j, costs, old, e));
    send(topEdgeUpdate(r, j, costs, old, e));
  }
}

// The updates of row r of one sweep of the vertical-edge pass, in their
// order: at each column j = firstColumn, firstColumn + 2, .. cols-2 the left,
// then the right edge update.
template <class Send>
void forEachVerticalEdgeUpdate(int r, int firstColumn, const CostVolume& costs,
                               const NodeMessageFields& old, EdgeMessageFields& e, Send send) {
  for (int j = firstColumn; j <= costs.cols - 2; j += 2) {
    send(leftEdgeUpdate(r, j, costs, old, e));
    send(rightEdgeUpdate(r, j, costs, old, e));
  }
}

}  // namespace kestrel::detail
