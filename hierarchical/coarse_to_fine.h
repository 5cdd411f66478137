// Seeding of a finer level's messages from those of the next coarser level.
//
// Fine pixel p = (y, x) has parent P = (y / 2, x / 2); the block of P is its
// children (2Y, 2X), (2Y, 2X+1), (2Y+1, 2X), (2Y+1, 2X+1) inside the fine
// level. Values are copied bit for bit, never rescaled or combined, and only
// into entries of the fine level's candidate labels; every other fine entry
// keeps the zero it was created with.
//
// Node messages: p receives from each side what P receives from that side,
// where P has a coarse neighbour on that side:
//   fromBelow(y+1, x) = fromBelow(Y+1, X)   if Y + 1 < coarse rows
//   fromAbove(y-1, x) = fromAbove(Y-1, X)   if Y >= 1
//   fromRight(y, x+1) = fromRight(Y, X+1)   if X + 1 < coarse cols
//   fromLeft(y, x-1)  = fromLeft(Y, X-1)    if X >= 1
// for each label l that is a candidate at p.
//
// Edge messages: only edges inside one block are seeded, the horizontal
// edges anchored at (y, 2X), y in {2Y, 2Y+1}, from the coarse horizontal edge
// anchored at P, and the vertical edges anchored at (2Y, x), x in {2X, 2X+1},
// from the coarse vertical edge anchored at P:
//   edgeFromBelow(y+1, 2X) = edgeFromBelow(Y+1, X)  cluster rows y..y+1, cols 2X..2X+1
//   edgeFromAbove(y-1, 2X) = edgeFromAbove(Y-1, X)  cluster rows y-1..y, cols 2X..2X+1
//   edgeFromRight(2Y, x+1) = edgeFromRight(Y, X+1)  cluster rows 2Y..2Y+1, cols x..x+1
//   edgeFromLeft(2Y, x-1)  = edgeFromLeft(Y, X-1)   cluster rows 2Y..2Y+1, cols x-1..x
// each applied when the coarse position read lies inside the coarse level and
// the fine sending cluster lies inside the fine level, for the entries
// N*i + j with i a candidate at the edge's anchor and j at its other pixel.
// Edges crossing two blocks are never seeded.
//
// Ownership: all inputs belong to the caller; the fine fields are written in
// place, nothing is allocated.
#pragma once

#include "core/label_lists.h"
#include "core/stereo_types.h"
#include "hierarchical/compact_fields.h"

namespace kestrel::detail {

// fineMask: the fine level's final mask (its rows and columns bound the
// writes); coarseMask: only its rows and columns are used. The fine fields
// are zero-filled and of the fine size.
void initMessagesFromCoarse(const LabelMask& fineMask, const LabelMask& coarseMask,
                            const NodeMessageFields& coarseNodes,
                            const EdgeMessageFields& coarseEdges, NodeMessageFields& fineNodes,
                            EdgeMessageFields& fineEdges);

// The same seeding restricted to the blocks of coarse rows
// [firstCoarseRow, lastCoarseRow): the fine entries those blocks write, and
// no other. As no fine entry is written twice and only the coarse fields are
// read, disjoint row ranges may be seeded in any order or in parallel, and
// together give exactly initMessagesFromCoarse. Full layout.
void initMessagesFromCoarseRows(const LabelMask& fineMask, const LabelMask& coarseMask,
                                const NodeMessageFields& coarseNodes,
                                const EdgeMessageFields& coarseEdges,
                                NodeMessageFields& fineNodes, EdgeMessageFields& fineEdges,
                                int firstCoarseRow, int lastCoarseRow);

// The same seeding of the accelerated path's compact levels, over the blocks
// of coarse rows [firstCoarseRow, lastCoarseRow): candidate lists in place of
// masks (core/label_lists.h), node messages that hold the entry of a label
// at its position in the receiving pixel's list, edge fields compact, each
// level at its own stride (compact_fields.h). The same entries get the
// same values: the label of a fine entry is looked up in the coarse
// pixel's list. Every fine pixel's candidates are candidates of its parent
// (candidates.h), so every fine entry the full seeding writes has its coarse
// entry, but for the column of an edge message whose label the coarse
// edge's other pixel Q lacks: that coarse entry is zero (no pass writes
// it), as the fresh fine entry is, and it is skipped. A coarse message whose
// Q lies outside the coarse level is never written either (its sending
// cluster lies outside), so it is zero and skipped too.
void initCompactMessagesFromCoarseRows(const LabelListField& fineLists,
                                       const LabelListField& coarseLists,
                                       const NodeMessageFields& coarseNodes,
                                       const EdgeMessageFields& coarseEdges,
                                       NodeMessageFields& fineNodes, EdgeMessageFields& fineEdges,
                                       int firstCoarseRow, int lastCoarseRow);

}  // namespace kestrel::detail
