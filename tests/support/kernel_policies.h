// Runs a test body once per kernel policy the build and the CPU can run
// (core/kernel_dispatch.h), with that policy selected for the kernels.
#pragma once

#include "core/kernel_dispatch.h"

namespace kestrel::detail {

template <class Body>
void forEachKernelPolicy(Body body) {
  for (const KernelPolicy policy : runnableKernelPolicies()) {
    forceScalarKernels(policy == KernelPolicy::kScalar);
    body(policy);
  }
  forceScalarKernels(false);
}

}  // namespace kestrel::detail
