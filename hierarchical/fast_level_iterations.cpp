// The schedule and the field positions of every update are those of
// level_iterations.cpp; see there for the order of the passes and sweeps.
#include "hierarchical/fast_level_iterations.h"

#include <iostream>
#include <limits>
#include <thread>
#include <vector>

#include "core/beliefs.h"
#include "core/energy.h"
#include "core/stopwatch.h"
#include "hierarchical/fast_message_kernels.h"
#include "hierarchical/label_lists.h"
#include "hierarchical/level_iterations.h"

namespace stereo {

namespace {

// Below this many rows a sweep is not worth a second thread.
constexpr int kMinRowsForTwoThreads = 8;

// Runs body(first, last) over [0, count) as two fixed halves, the second on a
// helper thread. The halves never depend on each other (see the header).
template <class Body>
void runInTwoHalves(int count, const Body& body) {
  if (count < kMinRowsForTwoThreads) {
    body(0, count);
    return;
  }
  const int half = (count + 1) / 2;
  std::thread helper([&body, half, count] { body(half, count); });
  body(0, half);
  helper.join();
}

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

// Sender s = (r, j) re-sends its four node messages into (r+1, j), (r-1, j),
// (r, j-1) and (r, j+1), reading and writing the live fields.
void sendNodeMessagesFrom(int r, int j, const LabelListField& lists, const CostVolume& costs,
                          NodeMessageFields& n, const EdgeMessageFields& e) {
  const float* cost = costs.at(r, j);
  const LabelList& sender = lists.at(r, j);

  sendNodeMessageFastDownRight(cost, n.fromAbove.at(r - 1, j), n.fromLeft.at(r, j - 1),
                               n.fromRight.at(r, j + 1), sender, lists.at(r + 1, j),
                               e.edgeFromLeft.at(r, j - 1), e.edgeFromRight.at(r, j + 1),
                               n.fromAbove.at(r, j));
  sendNodeMessageFastUpLeft(cost, n.fromBelow.at(r + 1, j), n.fromLeft.at(r, j - 1),
                            n.fromRight.at(r, j + 1), sender, lists.at(r - 1, j),
                            e.edgeFromLeft.at(r - 1, j - 1), e.edgeFromRight.at(r - 1, j + 1),
                            n.fromBelow.at(r, j));
  sendNodeMessageFastUpLeft(cost, n.fromAbove.at(r - 1, j), n.fromBelow.at(r + 1, j),
                            n.fromRight.at(r, j + 1), sender, lists.at(r, j - 1),
                            e.edgeFromAbove.at(r - 1, j - 1), e.edgeFromBelow.at(r + 1, j - 1),
                            n.fromRight.at(r, j));
  sendNodeMessageFastDownRight(cost, n.fromAbove.at(r - 1, j), n.fromBelow.at(r + 1, j),
                               n.fromLeft.at(r, j - 1), sender, lists.at(r, j + 1),
                               e.edgeFromAbove.at(r - 1, j), e.edgeFromBelow.at(r + 1, j),
                               n.fromLeft.at(r, j));
}

void runNodePass(const LabelListField& lists, const CostVolume& costs, NodeMessageFields& nodes,
                 const EdgeMessageFields& edges) {
  for (int p : {1, 0}) {
    for (int r = 1; r <= costs.rows - 2; ++r) {
      const int s = ((r + p) % 2) + 1;
      for (int j = s; j <= costs.cols - 2; ++j) sendNodeMessagesFrom(r, j, lists, costs, nodes, edges);
    }
  }
}

// edgeFromAbove(r, j): a = (r+1, j), b = (r+1, j+1), a' = (r, j), b' = (r, j+1).
void sendIntoBottomEdge(int r, int j, const LabelListField& l, const CostVolume& costs,
                        const NodeMessageFields& old, EdgeMessageFields& e) {
  sendEdgeMessageFastDownRight(l.at(r, j), l.at(r, j + 1), l.at(r + 1, j), l.at(r + 1, j + 1),
                               old.fromAbove.at(r - 1, j), old.fromLeft.at(r, j - 1),
                               old.fromAbove.at(r - 1, j + 1), old.fromRight.at(r, j + 2),
                               old.fromAbove.at(r, j), old.fromAbove.at(r, j + 1),
                               e.edgeFromAbove.at(r - 1, j), e.edgeFromLeft.at(r, j - 1),
                               e.edgeFromRight.at(r, j + 2), costs.at(r, j), costs.at(r, j + 1),
                               e.edgeFromAbove.at(r, j));
}

// edgeFromBelow(r, j): a = (r-1, j), b = (r-1, j+1), a' = (r, j), b' = (r, j+1).
void sendIntoTopEdge(int r, int j, const LabelListField& l, const CostVolume& costs,
                     const NodeMessageFields& old, EdgeMessageFields& e) {
  sendEdgeMessageFastUpLeft(l.at(r, j), l.at(r, j + 1), l.at(r - 1, j), l.at(r - 1, j + 1),
                            old.fromBelow.at(r + 1, j), old.fromLeft.at(r, j - 1),
                            old.fromBelow.at(r + 1, j + 1), old.fromRight.at(r, j + 2),
                            old.fromBelow.at(r, j), old.fromBelow.at(r, j + 1),
                            e.edgeFromBelow.at(r + 1, j), e.edgeFromLeft.at(r - 1, j - 1),
                            e.edgeFromRight.at(r - 1, j + 2), costs.at(r, j), costs.at(r, j + 1),
                            e.edgeFromBelow.at(r, j));
}

// edgeFromRight(r, j): a = (r, j-1), b = (r+1, j-1), a' = (r, j), b' = (r+1, j).
void sendIntoLeftEdge(int r, int j, const LabelListField& l, const CostVolume& costs,
                      const NodeMessageFields& old, EdgeMessageFields& e) {
  sendEdgeMessageFastUpLeft(l.at(r, j), l.at(r + 1, j), l.at(r, j - 1), l.at(r + 1, j - 1),
                            old.fromRight.at(r, j + 1), old.fromAbove.at(r - 1, j),
                            old.fromRight.at(r + 1, j + 1), old.fromBelow.at(r + 2, j),
                            old.fromRight.at(r, j), old.fromRight.at(r + 1, j),
                            e.edgeFromRight.at(r, j + 1), e.edgeFromAbove.at(r - 1, j - 1),
                            e.edgeFromBelow.at(r + 2, j - 1), costs.at(r, j), costs.at(r + 1, j),
                            e.edgeFromRight.at(r, j));
}

// edgeFromLeft(r, j): a = (r, j+1), b = (r+1, j+1), a' = (r, j), b' = (r+1, j).
void sendIntoRightEdge(int r, int j, const LabelListField& l, const CostVolume& costs,
                       const NodeMessageFields& old, EdgeMessageFields& e) {
  sendEdgeMessageFastDownRight(l.at(r, j), l.at(r + 1, j), l.at(r, j + 1), l.at(r + 1, j + 1),
                               old.fromLeft.at(r, j - 1), old.fromAbove.at(r - 1, j),
                               old.fromLeft.at(r + 1, j - 1), old.fromBelow.at(r + 2, j),
                               old.fromLeft.at(r, j), old.fromLeft.at(r + 1, j),
                               e.edgeFromLeft.at(r, j - 1), e.edgeFromAbove.at(r - 1, j),
                               e.edgeFromBelow.at(r + 2, j), costs.at(r, j), costs.at(r + 1, j),
                               e.edgeFromLeft.at(r, j));
}

void runHorizontalEdgePass(const LabelListField& lists, const CostVolume& costs,
                           const NodeMessageFields& old, EdgeMessageFields& edges) {
  for (int firstRow : {2, 1}) {
    const int sweepRows = firstRow <= costs.rows - 2 ? (costs.rows - 2 - firstRow) / 2 + 1 : 0;
    runInTwoHalves(sweepRows, [&](int first, int last) {
      for (int t = first; t < last; ++t) {
        const int r = firstRow + 2 * t;
        for (int j = 1; j <= costs.cols - 3; ++j) {
          sendIntoBottomEdge(r, j, lists, costs, old, edges);
          sendIntoTopEdge(r, j, lists, costs, old, edges);
        }
      }
    });
  }
}

void runVerticalEdgePass(const LabelListField& lists, const CostVolume& costs,
                         const NodeMessageFields& old, EdgeMessageFields& edges) {
  for (int firstColumn : {2, 1}) {
    const int sweepRows = costs.rows - 3 > 0 ? costs.rows - 3 : 0;
    runInTwoHalves(sweepRows, [&](int first, int last) {
      for (int r = 1 + first; r < 1 + last; ++r) {
        for (int j = firstColumn; j <= costs.cols - 2; j += 2) {
          sendIntoLeftEdge(r, j, lists, costs, old, edges);
          sendIntoRightEdge(r, j, lists, costs, old, edges);
        }
      }
    });
  }
}

void copyNodeFields(NodeMessageFields& destination, const NodeMessageFields& source) {
  copyPixelArray(destination.fromBelow, source.fromBelow);
  copyPixelArray(destination.fromAbove, source.fromAbove);
  copyPixelArray(destination.fromRight, source.fromRight);
  copyPixelArray(destination.fromLeft, source.fromLeft);
}

void releaseNodeFields(NodeMessageFields& fields) {
  releasePixelArray(fields.fromBelow);
  releasePixelArray(fields.fromAbove);
  releasePixelArray(fields.fromRight);
  releasePixelArray(fields.fromLeft);
}

}  // namespace

void runFastLevelIterations(const LabelMask& mask, const CostVolume& costs,
                            NodeMessageFields& nodes, EdgeMessageFields& edges) {
  const LabelListField lists = makeLabelListField(mask);
  std::vector<int> labels(static_cast<std::size_t>(costs.rows) * costs.cols);
  // oldFromBelow, oldFromAbove, oldFromRight, oldFromLeft.
  NodeMessageFields old = createNodeMessageFields(costs.rows, costs.cols);

  double previous = fastLevelEnergy(lists, costs, nodes, labels);
  std::cout << "initial energy: " << previous << std::endl;

  for (int i = 0; i < kMaxLevelIterations; ++i) {
    const Stopwatch stopwatch;
    std::cout << "itr: " << i << "  ";

    copyNodeFields(old, nodes);
    runNodePass(lists, costs, nodes, edges);
    runHorizontalEdgePass(lists, costs, old, edges);
    runVerticalEdgePass(lists, costs, old, edges);

    std::cout << "duration: " << stopwatch.milliseconds() << " ms   ";
    const double energy = fastLevelEnergy(lists, costs, nodes, labels);
    std::cout << "energy: " << energy << std::endl;

    if (energy > previous) break;
    previous = energy;
  }

  releaseNodeFields(old);
}

}  // namespace stereo
