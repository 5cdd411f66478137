// The typed per-pixel arrays of the stereo solvers and the region graph they
// describe.
//
// Labels: a run's N disparities 0 .. N-1 (2 <= N <= kMaxLabelCount). Label
// d pairs left (reference) pixel (r, c) with right pixel (r, c - d).
//
// Region graph of one image or pyramid level: node regions are pixels, edge
// regions are pairs of 4-neighbours, cluster regions are 2x2 blocks. The
// anchor of an edge is its left pixel (horizontal edge) or upper pixel
// (vertical edge). Messages are min-sum costs (lower is better).
//
// Node messages (edge -> pixel), depth N, entry k for the receiving pixel
// taking label k. A message is stored at the pixel that sends it, i.e. at the
// neighbour on the side it comes from:
//   fromBelow(r, c)  is the message into (r-1, c) through {(r-1, c), (r, c)}
//   fromAbove(r, c)  is the message into (r+1, c) through {(r, c), (r+1, c)}
//   fromRight(r, c)  is the message into (r, c-1) through {(r, c-1), (r, c)}
//   fromLeft(r, c)   is the message into (r, c+1) through {(r, c), (r, c+1)}
// so pixel (r, c) receives fromBelow(r+1, c), fromAbove(r-1, c),
// fromRight(r, c+1) and fromLeft(r, c-1).
//
// Edge messages (cluster -> edge), depth N x N, entry N*x + y for the edge's
// anchor taking label x and its other pixel taking label y:
//   edgeFromBelow(r, c)  cluster rows r-1..r, cols c..c+1 -> top edge {(r-1, c), (r-1, c+1)}
//   edgeFromAbove(r, c)  cluster rows r..r+1, cols c..c+1 -> bottom edge {(r+1, c), (r+1, c+1)}
//   edgeFromRight(r, c)  cluster rows r..r+1, cols c-1..c -> left edge {(r, c-1), (r+1, c-1)}
//   edgeFromLeft(r, c)   cluster rows r..r+1, cols c..c+1 -> right edge {(r, c+1), (r+1, c+1)}
// so the horizontal edge anchored at (r, c) receives edgeFromAbove(r-1, c)
// and edgeFromBelow(r+1, c); the vertical edge anchored at (r, c) receives
// edgeFromLeft(r, c-1) and edgeFromRight(r, c+1).
//
// Wherever a level's fields travel together they come in the order
// fromBelow, fromAbove, fromRight, fromLeft, then edgeFromBelow,
// edgeFromAbove, edgeFromRight, edgeFromLeft.
#pragma once

#include <array>
#include <cstdint>

#include "core/pixel_array.h"

namespace kestrel::detail {

// The system's own label count (the candidate schedule it was tuned with);
// a run's count N (2 .. kMaxLabelCount) is the depth of its cost volume.
constexpr int kLabelCount = 16;
constexpr int kMaxLabelCount = 256;

// N labels:
using CostVolume = PixelArray<float>;         // depth N: data cost of label k, 0 .. 26.1
using BeliefField = PixelArray<float>;        // depth N: belief of label k (0 where not a candidate)
using DisparityMap = PixelArray<float>;       // depth 1: chosen label, -1 when none
using LabelMask = PixelArray<uint8_t>;        // depth N: 1 where label k is a candidate
using NodeMessageField = PixelArray<float>;   // depth N: see above
using EdgeMessageField = PixelArray<float>;   // depth N x N (full layout): see above

// The four node-message fields of a level, in their fixed order.
struct NodeMessageFields {
  NodeMessageField fromBelow, fromAbove, fromRight, fromLeft;
};

// How the edge messages of a level are laid out: kFull, N x N entries per
// message as above (the reference paths and the canonical solver), or
// kCompact, candidate pairs only: entry S i + j for the i-th candidate of
// the edge's anchor and the j-th candidate of its other pixel, S the level's
// stride (the accelerated hierarchical path,
// hierarchical/compact_fields.h).
enum class EdgeFieldLayout { kFull, kCompact };

// The four edge-message fields of a level, in their fixed order, with their
// layout and the rows and columns every message holds: N and N in the full
// layout, S and S in the compact one. Each loop states the layout it works
// on (hasEdgeLayout).
struct EdgeMessageFields {
  EdgeMessageField edgeFromBelow, edgeFromAbove, edgeFromRight, edgeFromLeft;
  EdgeFieldLayout layout = EdgeFieldLayout::kFull;
  int messageRows = 0;
  int messageColumns = 0;
};

// The four fields, in their fixed order.
inline std::array<EdgeMessageField*, 4> edgeFieldsOf(EdgeMessageFields& f) {
  return {&f.edgeFromBelow, &f.edgeFromAbove, &f.edgeFromRight, &f.edgeFromLeft};
}
inline std::array<const EdgeMessageField*, 4> edgeFieldsOf(const EdgeMessageFields& f) {
  return {&f.edgeFromBelow, &f.edgeFromAbove, &f.edgeFromRight, &f.edgeFromLeft};
}

// True when the fields are in `layout` and every field holds messageRows
// rows per message (for assert()).
inline bool hasEdgeLayout(const EdgeMessageFields& fields, EdgeFieldLayout layout) {
  if (fields.layout != layout) return false;
  if (layout == EdgeFieldLayout::kFull && fields.messageRows != fields.messageColumns) return false;
  for (const EdgeMessageField* field : edgeFieldsOf(fields)) {
    if (field->depth != fields.messageRows * fields.messageColumns) return false;
  }
  return true;
}

// Zero-filled node and edge fields (full layout) of rows x cols pixels for
// `labels` labels.
NodeMessageFields createNodeMessageFields(int rows, int cols, int labels);
EdgeMessageFields createEdgeMessageFields(int rows, int cols, int labels);

// Copies all four node fields (same shapes), e.g. into the working copies.
void copyNodeMessageFields(NodeMessageFields& destination, const NodeMessageFields& source);

// Release the four fields, in their fixed order.
void releaseNodeMessageFields(NodeMessageFields& fields);
void releaseEdgeMessageFields(EdgeMessageFields& fields);

}  // namespace kestrel::detail
