// Runs a test body once per kernel policy the build and the CPU can run
// (core/kernel_dispatch.h), with that policy selected for the kernels, and
// names the policy in failure messages.
#pragma once

#include "core/kernel_dispatch.h"

namespace kestrel::detail {

// "scalar" or "AVX2", for failure messages.
inline const char* kernelPolicyName(KernelPolicy policy) {
  return policy == KernelPolicy::kAvx2 ? "AVX2" : "scalar";
}

template <class Body>
void forEachKernelPolicy(Body body) {
  for (const KernelPolicy policy : runnableKernelPolicies()) {
    forceScalarKernels(policy == KernelPolicy::kScalar);
    body(policy);
  }
  forceScalarKernels(false);
}

}  // namespace kestrel::detail
