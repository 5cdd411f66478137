// The bodies of the census row kernels (core/census_kernels.h), written once
// over a lanes policy. A policy supplies
//   Lanes::popcount(bits)                      the set bits of a 64-bit word
//   Lanes::censusPixels(row, out)              bit strings of pixels 0 .. n-1
//   Lanes::censusCosts(in, out)                labels 0 .. n-1 of a Census pixel
//   Lanes::adCensusCosts(in, out)              labels 0 .. n-1 of an AdCensus pixel
// each returning the n it did (a multiple of its width; 0 for the scalar
// policy); the body does the rest one at a time, as the definitions read.
//
// Included by exactly one translation unit per policy; the helpers below
// have internal linkage, so each policy's unit keeps its own copy, compiled
// with its own flags.
#pragma once

#include <cstdint>

#include "core/census_kernels.h"

namespace kestrel::detail {

// |l0 - r0| + |l1 - r1| + |l2 - r2| of two pixels packed as in
// MatchedCostInputs (0 .. 765).
static inline int channelDifferenceSum(uint32_t left, uint32_t right) {
  int sum = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int l = static_cast<int>((left >> shift) & 0xFFu);
    const int r = static_cast<int>((right >> shift) & 0xFFu);
    sum += l > r ? l - r : r - l;
  }
  return sum;
}

// bit k of out[c] = neighbours[k][c] < centre[c].
template <class Lanes>
void censusRowBody(const CensusRowInputs& row, uint64_t* out) {
  for (int c = Lanes::censusPixels(row, out); c < row.cols; ++c) {
    const int32_t centre = row.centre[c];
    uint64_t bits = 0;
    for (int k = 0; k < row.bits; ++k) {
      bits |= static_cast<uint64_t>(row.neighbours[k][c] < centre) << k;
    }
    out[c] = bits;
  }
}

// out[d] = H(L, R[-d]).
template <class Lanes>
void censusCostsBody(const MatchedCostInputs& in, float* out) {
  for (int d = Lanes::censusCosts(in, out); d < in.count; ++d) {
    out[d] = static_cast<float>(Lanes::popcount(in.leftBits ^ in.rightBits[-d]));
  }
}

// out[d] = censusTerm[H(L, R[-d])] + colourTerm[s(l, r[-d])].
template <class Lanes>
void adCensusCostsBody(const MatchedCostInputs& in, float* out) {
  for (int d = Lanes::adCensusCosts(in, out); d < in.count; ++d) {
    out[d] = in.censusTerm[Lanes::popcount(in.leftBits ^ in.rightBits[-d])] +
             in.colourTerm[channelDifferenceSum(in.leftColour, in.rightColour[-d])];
  }
}

}  // namespace kestrel::detail
