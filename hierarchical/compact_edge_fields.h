// Edge-message fields in the compact layout of the accelerated path (see
// accelerated_message_kernels.h): a message keeps one row of 16 entries per
// candidate of its edge's anchor, in the order of the anchor's candidates,
// and every message of a field has compactEdgeRows rows (the rows past the
// anchor's candidates are never used).
//
// Which pixel anchors the edge a field entry belongs to follows from the
// field (stereo_types.h): edgeFromBelow(r, c) -> (r-1, c), edgeFromAbove(r, c)
// -> (r+1, c), edgeFromRight(r, c) -> (r, c-1), edgeFromLeft(r, c) -> (r, c+1).
#pragma once

#include <cstdint>

#include "core/stereo_types.h"

namespace kestrel::detail {

// Rows of every compact message of a level: its largest candidate count,
// rounded up to a whole group of eight (the vector kernels read rows eight at
// a time), so 8 or 16.
int compactEdgeRows(const LabelMask& mask);

// The rows every compact message of a level holds when its largest candidate
// count is `count`, and the entries of one message then (for the memory
// estimate, which knows only a bound of the count).
int compactStride(int count);
std::uint64_t compactMessageEntries(int count, int labels);

// Zero-filled compact fields of rows x cols pixels, `messageRows` rows each
// (layout kCompact).
EdgeMessageFields createCompactEdgeMessageFields(int rows, int cols, int messageRows);

// One message: the rows of the anchor's candidates (anchorMask, non-zero
// bytes) copied from the full layout to the compact one, and back; the other
// entries of the target are left as they are.
void compactMessageRows(const float* full, const uint8_t* anchorMask, float* compact);
void expandMessageRows(const float* compact, const uint8_t* anchorMask, float* full);

// The compact fields holding the entries of `full` in the anchors' candidate
// rows (the rest of full is left out).
EdgeMessageFields compactEdgeMessageFields(const EdgeMessageFields& full, const LabelMask& mask);

// Writes the candidate rows of `compact` back into `full` (same size, full
// layout); every other entry of full is left as it is.
void expandEdgeMessageFields(const EdgeMessageFields& compact, const LabelMask& mask,
                             EdgeMessageFields& full);

}  // namespace kestrel::detail
