// The kernel dispatch: the AVX2 policy only where it was compiled and the CPU
// runs it, the scalar one whenever forced.
#include "core/kernel_dispatch.h"
#include "tests/support/kernel_policies.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel::detail {
namespace {

TEST(KernelDispatchTest, SelectsTheAvx2PolicyOnlyWhereItIsCompiledAndRunnable) {
#if defined(__x86_64__)
  EXPECT_TRUE(avx2KernelsCompiled()) << "x86-64 builds compile the AVX2 kernels";
#endif
  forceScalarKernels(false);
  const KernelPolicy widest = selectedKernelPolicy();
  EXPECT_EQ(widest == KernelPolicy::kAvx2, avx2KernelsCompiled() && cpuHasAvx2());
  EXPECT_EQ(runnableKernelPolicies().front(), KernelPolicy::kScalar);
  EXPECT_EQ(runnableKernelPolicies().back(), widest);
}

TEST(KernelDispatchTest, ForcingTheScalarKernelsSelectsThemUntilReleased) {
  forceScalarKernels(false);
  const KernelPolicy widest = selectedKernelPolicy();
  forceScalarKernels(true);
  EXPECT_EQ(selectedKernelPolicy(), KernelPolicy::kScalar);
  EXPECT_EQ(std::string(kernelPolicyName(selectedKernelPolicy())), "scalar");
  forceScalarKernels(false);
  EXPECT_EQ(selectedKernelPolicy(), widest);
  EXPECT_EQ(std::string(kernelPolicyName(KernelPolicy::kAvx2)), "AVX2");
}

}  // namespace
}  // namespace kestrel::detail
