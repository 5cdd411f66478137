/*
 * Dispatches the census row and matching-cost kernels to the AVX2 policy when the build compiled
 * it and the dispatch selects it, and otherwise to the shared bodies with a scalar policy.
 */
#include "core/census_kernels.h"

#include "core/census_kernel_body.h"
#include "core/kernel_dispatch.h"

namespace kestrel::detail {
namespace {

// The scalar policy: no vector part, the bodies do every pixel and label.
struct ScalarLanes {
  static int popcount(uint64_t bits) { return __builtin_popcountll(bits); }
  // Returning 0 leaves every pixel or label to the body's one-at-a-time loop.
  static int censusPixels(const CensusRowInputs&, uint64_t*) { return 0; }
  static int censusCosts(const MatchedCostInputs&, float*) { return 0; }
  static int adCensusCosts(const MatchedCostInputs&, float*) { return 0; }
};

}  // namespace

void censusRowKernel(const CensusRowInputs& row, uint64_t* out) {
#if defined(STEREO_AVX2_KERNELS)
  // Only builds defining STEREO_AVX2_KERNELS have the AVX2 variants, so elsewhere the check is
  // compiled out.
  if (selectedKernelPolicy() == KernelPolicy::kAvx2) return censusRowKernelAvx2(row, out);
#endif
  censusRowBody<ScalarLanes>(row, out);
}

void censusCostsKernel(const MatchedCostInputs& in, float* out) {
#if defined(STEREO_AVX2_KERNELS)
  if (selectedKernelPolicy() == KernelPolicy::kAvx2) return censusCostsKernelAvx2(in, out);
#endif
  censusCostsBody<ScalarLanes>(in, out);
}

void adCensusCostsKernel(const MatchedCostInputs& in, float* out) {
#if defined(STEREO_AVX2_KERNELS)
  if (selectedKernelPolicy() == KernelPolicy::kAvx2) return adCensusCostsKernelAvx2(in, out);
#endif
  adCensusCostsBody<ScalarLanes>(in, out);
}

}  // namespace kestrel::detail
