// Small operations shared by every message kernel of both solvers: the
// minimum over a pixel's candidate labels, and the normalisation of node
// (N-entry) and edge (N x N-entry) messages of a run of N labels.
//
// Masks are the N bytes of a pixel in a LabelMask; a zero byte marks a label
// that is not a candidate, and the entries belonging to it are neither read
// nor written. Arithmetic: sums and differences are formed in double
// precision and every stored value (entry, running sum, mean) is rounded to
// single precision where it is stored.
#pragma once

#include <cstdint>

#include "core/stereo_types.h"

namespace kestrel::detail {

constexpr float kMessageScale = 0.5f;  // applied to every mean-free message entry

// Index of the first active entry with the smallest value strictly below the
// largest finite float, or -1 when none qualifies. Ties go to the lower index.
int maskedArgMin(const float* values, const uint8_t* mask, int n);

// message[k] = 0.5 * (message[k] - mean over active k), active k < labels
// only; the mean is the single-precision running sum divided by the count in
// double precision, rounded once.
void normalizeNodeMessage(float* message, const uint8_t* mask, int labels);

// The same over the entries labels * x + y with rowMask[x] and columnMask[y]
// both active, visited row by row; one mean over all of them.
void normalizeEdgeMessage(float* message, const uint8_t* rowMask, const uint8_t* columnMask,
                          int labels);

}  // namespace kestrel::detail
