// Which implementation the accelerated kernels of both solvers run: the one
// place that looks at the CPU and at what the build compiled.
//
// Every accelerated kernel is one body written over a policy that supplies
// its innermost loops: the scalar policy (plain C++, any CPU) and, in x86
// builds, the AVX2 policy, whose translation units are compiled with
// -mavx2 -mno-fma. Both give the same bits. The AVX2 policy is selected only
// when the build compiled it AND the CPU running the program has AVX2;
// otherwise, and whenever the scalar kernels are forced, the scalar policy.
#pragma once

#include <atomic>
#include <vector>

namespace kestrel::detail {

enum class KernelPolicy { kScalar, kAvx2 };

// True when this build compiled the AVX2 kernels.
bool avx2KernelsCompiled();

// True when the CPU running the program has AVX2.
bool cpuHasAvx2();

// The policy a kernel call runs now (see above).
inline KernelPolicy selectedKernelPolicy();

// The policies this build and CPU can run: the scalar one, then the AVX2 one
// where it can be selected. For tests, with forceScalarKernels.
std::vector<KernelPolicy> runnableKernelPolicies();

// Forces the scalar policy (true) or goes back to the widest runnable one
// (false). Not meant to be called while kernels run; for tests.
void forceScalarKernels(bool scalar);

namespace dispatch_internal {
// The selected policy as an int, -1 until first asked for.
extern std::atomic<int> gSelected;
KernelPolicy resolve();
}  // namespace dispatch_internal

inline KernelPolicy selectedKernelPolicy() {
  const int selected = dispatch_internal::gSelected.load(std::memory_order_relaxed);
  return selected >= 0 ? static_cast<KernelPolicy>(selected) : dispatch_internal::resolve();
}

}  // namespace kestrel::detail
