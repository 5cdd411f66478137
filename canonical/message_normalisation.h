// Normalisation of the canonical solver's messages, every label active.
//
// For a message of n entries (N for a node message, N x N for an edge
// message of N labels): sum the entries in index order, storing the sum in
// single precision after each addition; mean = sum / n, divided in double
// precision and stored in single precision; then every entry
// = 0.5 * (entry - mean), the difference stored in single precision before it
// is halved. The result is mean-free up to rounding.
#pragma once

#include "core/message_ops.h"

namespace kestrel::detail {

// In double precision: each addition, the division and each subtraction
// formed in double precision and rounded to single precision when stored.
void normalizeCanonicalNodeMessage(float* message, int labels);  // N entries
void normalizeCanonicalEdgeMessage(float* message, int labels);  // N x N entries

// The same bits from single-precision arithmetic. An addition, a subtraction
// or a division of two floats formed in double precision and rounded to
// single precision is the correctly rounded single-precision result: double
// rounding is innocuous for these operations when the wider format has at
// least 2 * 24 + 2 significand bits, and double has 53. The count n is a
// float exactly (n <= 65,536 < 2^24), so the mean is sum / float(n), one
// correctly rounded float division, for any n.
void normalizeCanonicalNodeMessageInSingle(float* message, int labels);
void normalizeCanonicalEdgeMessageInSingle(float* message, int labels);

// Both, for a message of `entries` entries (N or N x N). Inline, so that a
// kernel that knows the count at compile time gets loops of known length
// and, for a power of two, the division as the exact multiplication by the
// reciprocal.
inline void normalizeCanonicalMessageInSingle(float* message, int entries) {
  float sum = 0.0f;
  for (int i = 0; i < entries; ++i) sum = sum + message[i];
  const float mean = sum / static_cast<float>(entries);
  for (int i = 0; i < entries; ++i) message[i] = kMessageScale * (message[i] - mean);
}

}  // namespace kestrel::detail
