// Normalisation of the canonical solver's messages, every label active.
//
// For a message of n entries (16 for a node message, 256 for an edge
// message): sum the entries in index order, storing the sum in single
// precision after each addition; mean = sum / n stored in single precision;
// then every entry = 0.5 * (entry - mean), the difference stored in single
// precision before it is halved. The result is mean-free up to rounding.
#pragma once

namespace kestrel::detail {

// In double precision: each addition and subtraction formed in double
// precision and rounded to single precision when stored.
void normalizeCanonicalNodeMessage(float* message);  // 16 entries
void normalizeCanonicalEdgeMessage(float* message);  // 256 entries

// The same bits from single-precision additions and subtractions: the double
// sum or difference of two floats, rounded to single precision, is the
// correctly rounded single-precision result (double rounding is harmless
// when the wider format has at least 2 * 24 + 2 significand bits; double has
// 53), and the mean of a float sum over a power of two is a scaling that
// rounds the same way in either precision.
void normalizeCanonicalNodeMessageInSingle(float* message);
void normalizeCanonicalEdgeMessageInSingle(float* message);

}  // namespace kestrel::detail
