// The compact layout of the accelerated path: what is stored per label is
// stored only for the candidate labels, at the position of the label in the
// candidate list it belongs to (core/label_lists.h), every pixel's values at
// the level's stride S (labelListStride of its largest count).
//
// Per-pixel values (the data costs, the beliefs): entry i of pixel (r, c)
// for its own i-th candidate.
//
// Node messages: entry i of a message for the i-th candidate of the pixel it
// goes into, i.e. of (r-1, c) for fromBelow(r, c), (r+1, c) for
// fromAbove(r, c), (r, c-1) for fromRight(r, c) and (r, c+1) for
// fromLeft(r, c) (stereo_types.h). Every kernel, the beliefs and the seeding
// read and write a node message only at its receiver's candidates, so that
// is all it needs. So a pixel's belief adds entry i of its cost and of its
// four incoming messages, and the node kernel's sender sums those of the
// sender, position by position.
//
// Edge messages: a message holds only the candidate pairs of its edge,
//
//   entry (i, j) at S i + j
//
// i the position of the anchor's label in the anchor's candidate list, j the
// position of the other pixel's label in its list (core/label_lists.h), and
// S, the level's stride, the level's largest candidate count rounded up to a
// whole group of eight (labelListStride), so every message of a level holds
// S x S floats. Rows and columns past a pixel's own counts are never used (a
// vector kernel may read them and drops what it read). The entries left out
// are exactly those the reference kernels never read or write (a label that
// is not a candidate at one end of the edge), so leaving them out changes no
// bit.
//
// The pixels of the edge a field entry belongs to follow from the field
// (stereo_types.h), anchor first:
//   edgeFromBelow(r, c) -> (r-1, c), (r-1, c+1)
//   edgeFromAbove(r, c) -> (r+1, c), (r+1, c+1)
//   edgeFromRight(r, c) -> (r, c-1), (r+1, c-1)
//   edgeFromLeft(r, c)  -> (r, c+1), (r+1, c+1)
// A message whose edge leaves the level belongs to no cluster inside it: no
// pass reads or writes it, and the conversions below skip it.
#pragma once

#include <cstdint>

#include "core/label_lists.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

// The stride S of a level: labelListStride of its largest candidate count
// (8, 16, 24, ... 256).
int compactEdgeStride(const LabelMask& mask);

// Zero-filled compact fields of rows x cols pixels at stride S (depth S x S,
// layout kCompact).
EdgeMessageFields createCompactEdgeMessageFields(int rows, int cols, int stride);

// One message of N labels between the full layout (entry N x + y) and the
// compact one (stride S): the entries of the candidate pairs (x a candidate
// in anchorMask, y in otherMask, N bytes each) copied over; every other entry
// of the target is left as it is.
void compactMessage(const float* full, const uint8_t* anchorMask, const uint8_t* otherMask,
                    int labels, int stride, float* compact);
void expandMessage(const float* compact, const uint8_t* anchorMask, const uint8_t* otherMask,
                   int labels, int stride, float* full);

// The compact fields holding the candidate pairs of every message of `full`
// whose edge lies inside the level (the rest is left out), at the stride of
// the mask (depth N).
EdgeMessageFields compactEdgeMessageFields(const EdgeMessageFields& full, const LabelMask& mask);

// Writes the candidate pairs of `compact` back into `full` (same size, full
// layout); every other entry of full is left as it is.
void expandEdgeMessageFields(const EdgeMessageFields& compact, const LabelMask& mask,
                             EdgeMessageFields& full);

// Per-pixel values of N labels (depth N) in the compact layout (depth
// lists.stride(), zero past each pixel's count), and back: the candidates'
// entries written into `full`, every other entry left as it is.
PixelArray<float> compactPixelValues(const PixelArray<float>& full, const LabelListField& lists);
void expandPixelValues(const PixelArray<float>& compact, const LabelListField& lists,
                       PixelArray<float>& full);

// Node fields of N labels in the compact layout (depth lists.stride()), each
// message reduced to its receiver's candidates; messages whose receiver lies
// outside the level (read by nothing) are left zero. And back, into full
// fields of the same size: the receivers' candidates written, every other
// entry left as it is.
NodeMessageFields compactNodeMessageFields(const NodeMessageFields& full,
                                           const LabelListField& lists);
void expandNodeMessageFields(const NodeMessageFields& compact, const LabelListField& lists,
                             NodeMessageFields& full);

}  // namespace kestrel::detail
