#include "core/kernel_dispatch.h"

namespace kestrel::detail {

namespace {
// STEREO_AVX2_KERNELS is defined for the library exactly when CMake compiles
// its *_avx2.cpp translation units (with -mavx2 -mno-fma); those refuse to
// compile without __AVX2__, so the flag cannot claim code that is not there.
#if defined(STEREO_AVX2_KERNELS)
constexpr bool kAvx2Compiled = true;
#else
constexpr bool kAvx2Compiled = false;
#endif

std::atomic<bool> gScalarForced{false};

KernelPolicy widestRunnable() {
  return avx2KernelsCompiled() && cpuHasAvx2() ? KernelPolicy::kAvx2 : KernelPolicy::kScalar;
}
}  // namespace

namespace dispatch_internal {
std::atomic<int> gSelected{-1};

KernelPolicy resolve() {
  const KernelPolicy policy =
      gScalarForced.load(std::memory_order_relaxed) ? KernelPolicy::kScalar : widestRunnable();
  gSelected.store(static_cast<int>(policy), std::memory_order_relaxed);
  return policy;
}
}  // namespace dispatch_internal

bool avx2KernelsCompiled() { return kAvx2Compiled; }

bool cpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

std::vector<KernelPolicy> runnableKernelPolicies() {
  std::vector<KernelPolicy> policies{KernelPolicy::kScalar};
  if (widestRunnable() == KernelPolicy::kAvx2) policies.push_back(KernelPolicy::kAvx2);
  return policies;
}

void forceScalarKernels(bool scalar) {
  gScalarForced.store(scalar, std::memory_order_relaxed);
  dispatch_internal::resolve();
}

}  // namespace kestrel::detail
