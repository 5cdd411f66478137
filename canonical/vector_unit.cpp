/*
 * Probes the CPU for AVX2 once per process, caching the answer; other architectures report scalar.
 */
#include "canonical/vector_unit.h"

namespace kestrel::detail {

VectorUnit widestVectorUnit() {
#if defined(__x86_64__) || defined(__i386__)
  static const VectorUnit unit =
      __builtin_cpu_supports("avx2") ? VectorUnit::kAvx2 : VectorUnit::kScalar;
  return unit;
#else
  return VectorUnit::kScalar;
#endif
}

}  // namespace kestrel::detail
