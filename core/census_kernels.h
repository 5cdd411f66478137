// Row kernels of the windowed costs' accelerated path (core/census.h,
// core/matching_costs.h): one body each over a lanes policy
// (core/census_kernel_body.h), run with the scalar or the AVX2 policy as
// core/kernel_dispatch.h selects. Every operation before the last addition
// of AdCensus is on whole numbers, and that addition is the same single
// IEEE addition in both policies, so both give the bits of the reference
// path.
#pragma once

#include <cstdint>

#include <kestrel/stereo.h>

namespace kestrel::detail {

// One row of the census transform. Pixel c of the row has intensity
// centre[c] and its k-th window neighbour (k = 0 .. bits - 1, in the order of
// core/census.h) at neighbours[k][c]: the rows of a padded intensity image,
// so that no neighbour needs a bounds check.
struct CensusRowInputs {
  const int32_t* centre;
  const int32_t* neighbours[kMaxCensusBits];
  int bits;  // B, 2 .. 64
  int cols;
};

// out[c] = the bit string of pixel c, c = 0 .. cols - 1.
void censusRowKernel(const CensusRowInputs& row, uint64_t* out);

// The costs of one left pixel against the right pixels of its own column and
// the count - 1 columns left of it: right points at the right pixel of the
// pixel's column, and label d reads right[-d].
struct MatchedCostInputs {
  uint64_t leftBits;
  const uint64_t* rightBits;
  // AdCensus only: the pixels' channels packed as ch0 | ch1 << 8 | ch2 << 16,
  // and the two terms' tables: censusTerm[H] for H = 0 .. B, colourTerm[s]
  // for the sum s = 0 .. 765 of the three channels' absolute differences.
  uint32_t leftColour;
  const uint32_t* rightColour;
  const float* censusTerm;
  const float* colourTerm;
  int count;  // labels 0 .. count - 1, at most the column + 1
};

// Census: out[d] = float(H(leftBits, rightBits[-d])), the Hamming distance.
void censusCostsKernel(const MatchedCostInputs& in, float* out);

// AdCensus: out[d] = censusTerm[H(leftBits, rightBits[-d])]
//                  + colourTerm[|l0 - r0| + |l1 - r1| + |l2 - r2|]
// with l and r the channels of leftColour and rightColour[-d].
void adCensusCostsKernel(const MatchedCostInputs& in, float* out);

// The AVX2 policy (census_kernels_avx2.cpp); only where the build compiled it.
void censusRowKernelAvx2(const CensusRowInputs& row, uint64_t* out);
void censusCostsKernelAvx2(const MatchedCostInputs& in, float* out);
void adCensusCostsKernelAvx2(const MatchedCostInputs& in, float* out);

}  // namespace kestrel::detail
