// The vector instructions the fast kernels may use, chosen once at run time.
//
// Both units compute the same bits: the fast kernels only add and take
// minima (no multiply, so nothing can be fused), and every sum they vectorise
// is either exact or formed in the same order as the literal kernels.
#pragma once

namespace kestrel::detail {

enum class VectorUnit {
  kScalar,  // plain C++, any x86-64 or other CPU
  kAvx2,    // 256-bit AVX2 (no FMA), when the CPU has it
};

// kAvx2 when the CPU running the program supports it, else kScalar.
VectorUnit widestVectorUnit();

}  // namespace kestrel::detail
