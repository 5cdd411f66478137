#include "hierarchical/coarse_to_fine.h"

#include <cassert>
#include <cstdint>

#include "core/message_positions.h"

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

// Calls copy(coarseField, Y', X', fineField, y', x', p, P) for every node
// message the blocks of coarse rows [firstCoarseRow, lastCoarseRow) seed:
// the message into fine pixel p at (y', x') from the one into its parent P at
// (Y', X') (the table at the top of coarse_to_fine.h).
template <class Copy>
void forEachSeededNodeMessage(int fineRows, int fineCols, int coarseRows, int coarseCols,
                              const NodeMessageFields& coarseNodes, NodeMessageFields& fineNodes,
                              int firstCoarseRow, int lastCoarseRow, Copy copy) {
  for (int Y = firstCoarseRow; Y < lastCoarseRow; ++Y) {
    for (int X = 0; X < coarseCols; ++X) {
      const PixelPosition P{Y, X};
      for (int y = 2 * Y; y <= 2 * Y + 1 && y < fineRows; ++y) {
        for (int x = 2 * X; x <= 2 * X + 1 && x < fineCols; ++x) {
          const PixelPosition p{y, x};
          if (Y + 1 < coarseRows) {
            copy(coarseNodes.fromBelow, Y + 1, X, fineNodes.fromBelow, y + 1, x, p, P);
          }
          if (Y >= 1) copy(coarseNodes.fromAbove, Y - 1, X, fineNodes.fromAbove, y - 1, x, p, P);
          if (X + 1 < coarseCols) {
            copy(coarseNodes.fromRight, Y, X + 1, fineNodes.fromRight, y, x + 1, p, P);
          }
          if (X >= 1) copy(coarseNodes.fromLeft, Y, X - 1, fineNodes.fromLeft, y, x - 1, p, P);
        }
      }
    }
  }
}

// Calls copy(coarseField, Y', X', fineField, y', x', anchor, other, P, Q) for
// every edge message the blocks of coarse rows [firstCoarseRow,
// lastCoarseRow) seed: anchor and other are the fine edge's pixels, P =
// (Y, X) their parent, which anchors the coarse edge, Q its other pixel
// (Y, X + 1) or (Y + 1, X), null when Q lies outside the coarse level;
// (Y', X') and (y', x') are the positions read and written.
template <class Copy>
void forEachSeededEdge(int fineRows, int fineCols, int coarseRows, int coarseCols,
                       const EdgeMessageFields& coarseEdges, EdgeMessageFields& fineEdges,
                       int firstCoarseRow, int lastCoarseRow, Copy copy) {
  auto inside = [&](int row, int col) {
    return row >= 0 && row < fineRows && col >= 0 && col < fineCols;
  };
  // All four pixels of the cluster with rows top..top+1, cols left..left+1.
  auto clusterInside = [&](int top, int left) {
    return inside(top, left) && inside(top + 1, left + 1);
  };
  for (int Y = firstCoarseRow; Y < lastCoarseRow; ++Y) {
    for (int X = 0; X < coarseCols; ++X) {
      const PixelPosition P{Y, X};
      // Horizontal edges {(y, 2X), (y, 2X+1)}, under the coarse edge {P, (Y, X+1)}.
      const PixelPosition right{Y, X + 1};
      const PixelPosition* Q = X + 1 < coarseCols ? &right : nullptr;
      for (int y = 2 * Y; y <= 2 * Y + 1; ++y) {
        const int x = 2 * X;
        const PixelPosition anchor{y, x}, other{y, x + 1};
        if (Y + 1 < coarseRows && clusterInside(y, x)) {
          copy(coarseEdges.edgeFromBelow, Y + 1, X, fineEdges.edgeFromBelow, y + 1, x, anchor,
               other, P, Q);
        }
        if (Y >= 1 && clusterInside(y - 1, x)) {
          copy(coarseEdges.edgeFromAbove, Y - 1, X, fineEdges.edgeFromAbove, y - 1, x, anchor,
               other, P, Q);
        }
      }
      // Vertical edges {(2Y, x), (2Y+1, x)}, under the coarse edge {P, (Y+1, X)}.
      const PixelPosition below{Y + 1, X};
      Q = Y + 1 < coarseRows ? &below : nullptr;
      for (int x = 2 * X; x <= 2 * X + 1; ++x) {
        const int y = 2 * Y;
        const PixelPosition anchor{y, x}, other{y + 1, x};
        if (X + 1 < coarseCols && clusterInside(y, x)) {
          copy(coarseEdges.edgeFromRight, Y, X + 1, fineEdges.edgeFromRight, y, x + 1, anchor,
               other, P, Q);
        }
        if (X >= 1 && clusterInside(y, x - 1)) {
          copy(coarseEdges.edgeFromLeft, Y, X - 1, fineEdges.edgeFromLeft, y, x - 1, anchor,
               other, P, Q);
        }
      }
    }
  }
}

// For each of the `count` labels of `fine` (a sub-list of `coarse`, both
// ascending), its position in `coarse`, or -1 where coarse lacks it.
void positionsIn(const LabelList& fine, const LabelList& coarse, int16_t* positions) {
  int at = 0;
  for (int i = 0; i < fine.count; ++i) {
    while (at < coarse.count && coarse.labels[at] < fine.labels[i]) ++at;
    positions[i] = static_cast<int16_t>(at < coarse.count && coarse.labels[at] == fine.labels[i]
                                            ? at
                                            : -1);
  }
}

}  // namespace

void initCompactMessagesFromCoarseRows(const LabelListField& fineLists,
                                       const LabelListField& coarseLists,
                                       const NodeMessageFields& coarseNodes,
                                       const EdgeMessageFields& coarseEdges,
                                       NodeMessageFields& fineNodes, EdgeMessageFields& fineEdges,
                                       int firstCoarseRow, int lastCoarseRow) {
  assert(hasEdgeLayout(coarseEdges, EdgeFieldLayout::kCompact));
  assert(hasEdgeLayout(fineEdges, EdgeFieldLayout::kCompact));
  const int fineRows = fineLists.rows(), fineCols = fineLists.cols();
  const int coarseRows = coarseLists.rows(), coarseCols = coarseLists.cols();
  int16_t rowOf[kMaxLabelCount], columnOf[kMaxLabelCount];
  forEachSeededNodeMessage(
      fineRows, fineCols, coarseRows, coarseCols, coarseNodes, fineNodes, firstCoarseRow,
      lastCoarseRow,
      [&](const NodeMessageField& coarse, int Yr, int Xr, NodeMessageField& fine, int yw, int xw,
          PixelPosition p, PixelPosition P) {
        const LabelList receiver = fineLists.at(p.r, p.c);
        positionsIn(receiver, coarseLists.at(P.r, P.c), rowOf);
        const float* source = coarse.at(Yr, Xr);
        float* target = fine.at(yw, xw);
        for (int i = 0; i < receiver.count; ++i) {
          if (rowOf[i] >= 0) target[i] = source[rowOf[i]];
        }
      });
  const int sourceStride = coarseEdges.messageRows;
  const int targetStride = fineEdges.messageRows;
  forEachSeededEdge(
      fineRows, fineCols, coarseRows, coarseCols, coarseEdges, fineEdges, firstCoarseRow,
      lastCoarseRow,
      [&](const EdgeMessageField& coarse, int Yr, int Xr, EdgeMessageField& fine, int yw, int xw,
          PixelPosition anchor, PixelPosition other, PixelPosition P, const PixelPosition* Q) {
        // Q outside the coarse level: the coarse message's sending cluster
        // lies outside too, so no pass ever wrote it; it is zero.
        if (Q == nullptr) return;
        const LabelList rows = fineLists.at(anchor.r, anchor.c);
        const LabelList columns = fineLists.at(other.r, other.c);
        positionsIn(rows, coarseLists.at(P.r, P.c), rowOf);
        positionsIn(columns, coarseLists.at(Q->r, Q->c), columnOf);
        const float* source = coarse.at(Yr, Xr);
        float* target = fine.at(yw, xw);
        for (int i = 0; i < rows.count; ++i) {
          if (rowOf[i] < 0) continue;
          const float* sourceRow = source + sourceStride * rowOf[i];
          float* targetRow = target + targetStride * i;
          for (int j = 0; j < columns.count; ++j) {
            if (columnOf[j] >= 0) targetRow[j] = sourceRow[columnOf[j]];
          }
        }
      });
}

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
  assert(hasEdgeLayout(coarseEdges, EdgeFieldLayout::kFull));
  assert(hasEdgeLayout(fineEdges, EdgeFieldLayout::kFull));
  const int labels = fineMask.depth;
  forEachSeededNodeMessage(
      fineMask.rows, fineMask.cols, coarseMask.rows, coarseMask.cols, coarseNodes, fineNodes,
      firstCoarseRow, lastCoarseRow,
      [&](const NodeMessageField& coarse, int Yr, int Xr, NodeMessageField& fine, int yw, int xw,
          PixelPosition p, PixelPosition) {
        copyNodeEntries(fineMask.at(p.r, p.c), coarse, Yr, Xr, fine, yw, xw);
      });
  forEachSeededEdge(
      fineMask.rows, fineMask.cols, coarseMask.rows, coarseMask.cols, coarseEdges, fineEdges,
      firstCoarseRow, lastCoarseRow,
      [&](const EdgeMessageField& coarse, int Yr, int Xr, EdgeMessageField& fine, int yw, int xw,
          PixelPosition anchor, PixelPosition other, PixelPosition, const PixelPosition*) {
        copyEdgeEntries(fineMask.at(anchor.r, anchor.c), fineMask.at(other.r, other.c), labels,
                        coarse, Yr, Xr, fine, yw, xw);
      });
}

}  // namespace kestrel::detail
