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

// The compact layout (compact_edge_fields.h): the fine message on the edge
// {p, q} (p its anchor) takes, for each candidate x of p and y of q, the
// entry of x and y in the coarse message on the edge {P, Q} (P anchors it):
// row I = the position of x in P's list, column J = the position of y in
// Q's list. A label that is not a candidate of P or of Q has only zero
// entries in the coarse message (no pass and no seeding writes them), which
// the fresh fine entry already holds, so it is skipped. Positions are
// counted as the candidate lists count them (non-zero mask bytes).
void copyCompactEdgeEntries(const uint8_t* anchorMask, const uint8_t* otherMask,
                            const uint8_t* coarseAnchorMask, const uint8_t* coarseOtherMask,
                            int labels, const EdgeMessageField& coarse, int sourceStride, int Y,
                            int X, EdgeMessageField& fine, int targetStride, int y, int x) {
  const float* source = coarse.at(Y, X);
  float* target = fine.at(y, x);
  // column[j]: J for the j-th candidate of q, -1 when Q lacks its label.
  int16_t column[kMaxLabelCount];
  int otherCount = 0;
  for (int k = 0, J = 0; k < labels; ++k) {
    if (otherMask[k] != 0) {
      column[otherCount++] = static_cast<int16_t>(coarseOtherMask[k] != 0 ? J : -1);
    }
    if (coarseOtherMask[k] != 0) ++J;
  }
  for (int k = 0, i = 0, I = 0; k < labels; ++k) {
    if (anchorMask[k] != 0 && coarseAnchorMask[k] != 0) {
      const float* sourceRow = source + sourceStride * I;
      float* targetRow = target + targetStride * i;
      for (int j = 0; j < otherCount; ++j) {
        if (column[j] >= 0) targetRow[j] = sourceRow[column[j]];
      }
    }
    if (anchorMask[k] != 0) ++i;
    if (coarseAnchorMask[k] != 0) ++I;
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

// Calls copy(anchor, other, coarseAnchor, coarseOther, coarseField, Y', X',
// fineField, y', x') for every edge message the blocks of coarse rows
// [firstCoarseRow, lastCoarseRow) seed: anchor and other are the masks of
// the fine edge's pixels, coarseAnchor the mask of their parent P = (Y, X),
// which anchors the coarse message, coarseOther the mask of the coarse
// edge's other pixel Q = (Y, X + 1) or (Y + 1, X), null when Q lies outside
// the coarse level; (Y', X') and (y', x') are the positions read and
// written.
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
      const uint8_t* parent = coarseMask.at(Y, X);
      // Horizontal edges {(y, 2X), (y, 2X+1)}, under the coarse edge {P, (Y, X+1)}.
      const uint8_t* right = X + 1 < coarseCols ? coarseMask.at(Y, X + 1) : nullptr;
      for (int y = 2 * Y; y <= 2 * Y + 1; ++y) {
        const int x = 2 * X;
        if (Y + 1 < coarseRows && clusterInside(y, x)) {
          copy(fineMask.at(y, x), fineMask.at(y, x + 1), parent, right, coarseEdges.edgeFromBelow,
               Y + 1, X, fineEdges.edgeFromBelow, y + 1, x);
        }
        if (Y >= 1 && clusterInside(y - 1, x)) {
          copy(fineMask.at(y, x), fineMask.at(y, x + 1), parent, right, coarseEdges.edgeFromAbove,
               Y - 1, X, fineEdges.edgeFromAbove, y - 1, x);
        }
      }
      // Vertical edges {(2Y, x), (2Y+1, x)}, under the coarse edge {P, (Y+1, X)}.
      const uint8_t* below = Y + 1 < coarseRows ? coarseMask.at(Y + 1, X) : nullptr;
      for (int x = 2 * X; x <= 2 * X + 1; ++x) {
        const int y = 2 * Y;
        if (X + 1 < coarseCols && clusterInside(y, x)) {
          copy(fineMask.at(y, x), fineMask.at(y + 1, x), parent, below, coarseEdges.edgeFromRight,
               Y, X + 1, fineEdges.edgeFromRight, y, x + 1);
        }
        if (X >= 1 && clusterInside(y, x - 1)) {
          copy(fineMask.at(y, x), fineMask.at(y + 1, x), parent, below, coarseEdges.edgeFromLeft,
               Y, X - 1, fineEdges.edgeFromLeft, y, x - 1);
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
  const int labels = fineMask.depth;
  if (fineEdges.layout == EdgeFieldLayout::kCompact) {
    const int sourceStride = coarseEdges.messageRows;
    const int targetStride = fineEdges.messageRows;
    forEachSeededEdge(
        fineMask, coarseMask, coarseEdges, fineEdges, firstCoarseRow, lastCoarseRow,
        [&](const uint8_t* anchorMask, const uint8_t* otherMask, const uint8_t* coarseAnchorMask,
            const uint8_t* coarseOtherMask, const EdgeMessageField& coarse, int Y, int X,
            EdgeMessageField& fine, int y, int x) {
          // Q outside the coarse level: the coarse message's sending cluster
          // lies outside too, so no pass ever wrote it; it is zero.
          if (coarseOtherMask == nullptr) return;
          copyCompactEdgeEntries(anchorMask, otherMask, coarseAnchorMask, coarseOtherMask, labels,
                                 coarse, sourceStride, Y, X, fine, targetStride, y, x);
        });
  } else {
    forEachSeededEdge(fineMask, coarseMask, coarseEdges, fineEdges, firstCoarseRow, lastCoarseRow,
                      [labels](const uint8_t* anchorMask, const uint8_t* otherMask, const uint8_t*,
                               const uint8_t*, const EdgeMessageField& coarse, int Y, int X,
                               EdgeMessageField& fine, int y, int x) {
                        copyEdgeEntries(anchorMask, otherMask, labels, coarse, Y, X, fine, y, x);
                      });
  }
}

}  // namespace kestrel::detail
