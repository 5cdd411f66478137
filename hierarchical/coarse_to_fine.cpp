#include "hierarchical/coarse_to_fine.h"

#include <cassert>
#include <cstdint>

namespace kestrel::detail {
namespace {

// fine(y, x, l) = coarse(Y, X, l) for the candidates l of the receiving pixel
// (N = fine.depth labels).
void copyNodeEntries(const uint8_t* receiverMask, const NodeMessageField& coarse, int Y, int X,
                     NodeMessageField& fine, int y, int x) {
  const float* source = coarse.at(Y, X);
  float* target = fine.at(y, x);
  for (int l = 0; l < fine.depth; ++l) {
    if (receiverMask[l] == 1) target[l] = source[l];
  }
}

// fine(y, x, N*i + j) = coarse(Y, X, N*i + j) for i a candidate at the
// edge's anchor and j at its other pixel (full layout, N labels).
void copyEdgeEntries(const uint8_t* anchorMask, const uint8_t* otherMask, int labels,
                     const EdgeMessageField& coarse, int Y, int X, EdgeMessageField& fine, int y,
                     int x) {
  const int n = labels;
  const float* source = coarse.at(Y, X);
  float* target = fine.at(y, x);
  for (int i = 0; i < n; ++i) {
    if (anchorMask[i] != 1) continue;
    for (int j = 0; j < n; ++j) {
      if (otherMask[j] == 1) target[n * i + j] = source[n * i + j];
    }
  }
}

// The compact layout (compact_edge_fields.h): the fine message anchored at p
// takes, for each candidate i of p that is also a candidate of P (which
// anchors the coarse message), the entries of the candidates j of the fine
// other pixel from P's row of i. A label i that is not a candidate of P has
// only zero entries in the coarse message, which the fresh fine row already
// holds.
void copyCompactEdgeEntries(const uint8_t* anchorMask, const uint8_t* otherMask,
                            const uint8_t* coarseAnchorMask, const EdgeMessageField& coarse, int Y,
                            int X, EdgeMessageField& fine, int y, int x) {
  const float* source = coarse.at(Y, X);
  float* target = fine.at(y, x);
  // Rows are counted as the candidate lists count them (non-zero mask bytes).
  int fineRow = 0;
  int coarseRow = 0;
  for (int i = 0; i < kLabelCount; ++i) {
    if (anchorMask[i] == 1 && coarseAnchorMask[i] == 1) {
      for (int j = 0; j < kLabelCount; ++j) {
        if (otherMask[j] == 1) {
          target[kLabelCount * fineRow + j] = source[kLabelCount * coarseRow + j];
        }
      }
    }
    if (anchorMask[i] != 0) ++fineRow;
    if (coarseAnchorMask[i] != 0) ++coarseRow;
  }
}

void copyNodeMessagesRows(const LabelMask& fineMask, const LabelMask& coarseMask,
                          const NodeMessageFields& coarseNodes, NodeMessageFields& fineNodes,
                          int firstCoarseRow, int lastCoarseRow) {
  const int fineRows = fineMask.rows;
  const int fineCols = fineMask.cols;
  const int coarseRows = coarseMask.rows;
  const int coarseCols = coarseMask.cols;

  // Each fine pixel p = (y, x) of the block of P = (Y, X).
  for (int Y = firstCoarseRow; Y < lastCoarseRow; ++Y) {
    for (int X = 0; X < coarseCols; ++X) {
      for (int y = 2 * Y; y <= 2 * Y + 1 && y < fineRows; ++y) {
        for (int x = 2 * X; x <= 2 * X + 1 && x < fineCols; ++x) {
          const uint8_t* candidates = fineMask.at(y, x);
          if (Y + 1 < coarseRows) {
            copyNodeEntries(candidates, coarseNodes.fromBelow, Y + 1, X, fineNodes.fromBelow, y + 1,
                            x);
          }
          if (Y >= 1) {
            copyNodeEntries(candidates, coarseNodes.fromAbove, Y - 1, X, fineNodes.fromAbove, y - 1,
                            x);
          }
          if (X + 1 < coarseCols) {
            copyNodeEntries(candidates, coarseNodes.fromRight, Y, X + 1, fineNodes.fromRight, y,
                            x + 1);
          }
          if (X >= 1) {
            copyNodeEntries(candidates, coarseNodes.fromLeft, Y, X - 1, fineNodes.fromLeft, y,
                            x - 1);
          }
        }
      }
    }
  }
}

// Calls copy(Y, X, anchor, other, coarseField, Y', X', fineField, y', x') for
// every edge message the blocks of coarse rows [firstCoarseRow, lastCoarseRow)
// seed: P = (Y, X) is the parent, which anchors the coarse message, anchor
// and other the masks of the fine edge's pixels, (Y', X') and (y', x') the
// positions read and written.
template <class Copy>
void forEachSeededEdge(const LabelMask& fineMask, const LabelMask& coarseMask,
                       const EdgeMessageFields& coarseEdges, EdgeMessageFields& fineEdges,
                       int firstCoarseRow, int lastCoarseRow, Copy copy) {
  const int fineRows = fineMask.rows;
  const int fineCols = fineMask.cols;
  const int coarseRows = coarseMask.rows;
  const int coarseCols = coarseMask.cols;
  auto inside = [&](int row, int col) {
    return row >= 0 && row < fineRows && col >= 0 && col < fineCols;
  };
  // All four pixels of the cluster with rows top..top+1, cols left..left+1.
  auto clusterInside = [&](int top, int left) {
    return inside(top, left) && inside(top + 1, left + 1);
  };
  for (int Y = firstCoarseRow; Y < lastCoarseRow; ++Y) {
    for (int X = 0; X < coarseCols; ++X) {
      // Horizontal edges {(y, 2X), (y, 2X+1)}.
      for (int y = 2 * Y; y <= 2 * Y + 1; ++y) {
        const int x = 2 * X;
        if (Y + 1 < coarseRows && clusterInside(y, x)) {
          copy(Y, X, fineMask.at(y, x), fineMask.at(y, x + 1), coarseEdges.edgeFromBelow, Y + 1,
               X, fineEdges.edgeFromBelow, y + 1, x);
        }
        if (Y >= 1 && clusterInside(y - 1, x)) {
          copy(Y, X, fineMask.at(y, x), fineMask.at(y, x + 1), coarseEdges.edgeFromAbove, Y - 1,
               X, fineEdges.edgeFromAbove, y - 1, x);
        }
      }
      // Vertical edges {(2Y, x), (2Y+1, x)}.
      for (int x = 2 * X; x <= 2 * X + 1; ++x) {
        const int y = 2 * Y;
        if (X + 1 < coarseCols && clusterInside(y, x)) {
          copy(Y, X, fineMask.at(y, x), fineMask.at(y + 1, x), coarseEdges.edgeFromRight, Y,
               X + 1, fineEdges.edgeFromRight, y, x + 1);
        }
        if (X >= 1 && clusterInside(y, x - 1)) {
          copy(Y, X, fineMask.at(y, x), fineMask.at(y + 1, x), coarseEdges.edgeFromLeft, Y, X - 1,
               fineEdges.edgeFromLeft, y, x - 1);
        }
      }
    }
  }
}

}  // namespace

void initMessagesFromCoarse(const LabelMask& fineMask, const LabelMask& coarseMask,
                            const NodeMessageFields& coarseNodes,
                            const EdgeMessageFields& coarseEdges, NodeMessageFields& fineNodes,
                            EdgeMessageFields& fineEdges) {
  initMessagesFromCoarseRows(fineMask, coarseMask, coarseNodes, coarseEdges, fineNodes, fineEdges,
                             0, coarseMask.rows);
}

void initMessagesFromCoarseRows(const LabelMask& fineMask, const LabelMask& coarseMask,
                                const NodeMessageFields& coarseNodes,
                                const EdgeMessageFields& coarseEdges,
                                NodeMessageFields& fineNodes, EdgeMessageFields& fineEdges,
                                int firstCoarseRow, int lastCoarseRow) {
  assert(hasEdgeLayout(coarseEdges, fineEdges.layout));
  assert(hasEdgeLayout(fineEdges, fineEdges.layout));
  copyNodeMessagesRows(fineMask, coarseMask, coarseNodes, fineNodes, firstCoarseRow,
                       lastCoarseRow);
  if (fineEdges.layout == EdgeFieldLayout::kCompact) {
    forEachSeededEdge(fineMask, coarseMask, coarseEdges, fineEdges, firstCoarseRow, lastCoarseRow,
                      [&coarseMask](int parentY, int parentX, const uint8_t* anchorMask,
                                    const uint8_t* otherMask, const EdgeMessageField& coarse,
                                    int Y, int X, EdgeMessageField& fine, int y, int x) {
                        copyCompactEdgeEntries(anchorMask, otherMask,
                                               coarseMask.at(parentY, parentX), coarse, Y, X,
                                               fine, y, x);
                      });
  } else {
    const int labels = fineMask.depth;
    forEachSeededEdge(fineMask, coarseMask, coarseEdges, fineEdges, firstCoarseRow, lastCoarseRow,
                      [labels](int, int, const uint8_t* anchorMask, const uint8_t* otherMask,
                               const EdgeMessageField& coarse, int Y, int X,
                               EdgeMessageField& fine, int y, int x) {
                        copyEdgeEntries(anchorMask, otherMask, labels, coarse, Y, X, fine, y, x);
                      });
  }
}

}  // namespace kestrel::detail
