#include "canonical/accelerated_message_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "canonical/accelerated_kernel_body.h"
#include "core/kernel_dispatch.h"

namespace kestrel::detail {
namespace {

// Exponent of the lowest set bit of a nonzero finite float: v is an odd
// multiple of 2^result.
int lowestSetBitExponent(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biasedExponent = static_cast<int>((bits >> 23) & 0xFFu);
  uint32_t significand = bits & 0x7FFFFFu;
  if (biasedExponent == 0) return -149 + __builtin_ctz(significand);  // subnormal
  significand |= 0x800000u;
  return biasedExponent - 150 + __builtin_ctz(significand);
}

// The scalar lanes policy (accelerated_kernel_body.h): four doubles in an
// array, every operation the scalar one of the AVX2 instruction it stands for.
struct ScalarLanes {
  struct Vec {
    double v[4];
  };
  static Vec widen(const float* four) { return {{four[0], four[1], four[2], four[3]}}; }
  static Vec column(const float* p, int n) { return {{p[0], p[n], p[2 * n], p[3 * n]}}; }
  static Vec load(const double* four) { return {{four[0], four[1], four[2], four[3]}}; }
  static Vec broadcast(double v) { return {{v, v, v, v}}; }
  static Vec add(const Vec& a, const Vec& b) {
    return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
  }
  static Vec sub(const Vec& a, const Vec& b) {
    return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
  }
  static double min(double a, double b) { return a < b ? a : b; }
  static Vec min(const Vec& a, const Vec& b) {
    return {{min(a.v[0], b.v[0]), min(a.v[1], b.v[1]), min(a.v[2], b.v[2]), min(a.v[3], b.v[3])}};
  }
  static double lowest(const Vec& a) { return min(min(a.v[0], a.v[2]), min(a.v[1], a.v[3])); }
  static Vec rounded(const Vec& a) {
    Vec r;
    for (int i = 0; i < 4; ++i) r.v[i] = static_cast<float>(a.v[i]);
    return r;
  }
  static void store(double* four, const Vec& a) {
    for (int i = 0; i < 4; ++i) four[i] = a.v[i];
  }
  static void storeRounded(float* four, const Vec& a) {
    for (int i = 0; i < 4; ++i) four[i] = static_cast<float>(a.v[i]);
  }

  static MagnitudeSummary summarise(const SummedInputs& inputs) {
    MagnitudeSummary summary;
    summary.smallestNonzero = std::numeric_limits<float>::infinity();
    summary.finite = true;
    for (int i = 0; i < kSummedInputs; ++i) {
      float largest = 0.0f;
      for (int k = 0; k < inputs.sizes[i]; ++k) {
        const float magnitude = std::fabs(inputs.values[i][k]);
        if (!(magnitude <= std::numeric_limits<float>::max())) summary.finite = false;
        if (magnitude > largest) largest = magnitude;
        if (magnitude > 0.0f && magnitude < summary.smallestNonzero) {
          summary.smallestNonzero = magnitude;
        }
      }
      summary.largest[i] = largest;
    }
    return summary;
  }
};

}  // namespace

// First a bound from the smallest magnitude (a nonzero float is a multiple of
// its unit in the last place, 2^(ilogb - 23)); only where that does not
// suffice, the exact lowest set bit of every input.
bool twoStageIsExact(const SummedInputs& inputs, const MagnitudeSummary& summary) {
  if (!summary.finite) return false;
  double bound = 3.0 * defaultSmoothness().largest();
  for (int i = 0; i < kSummedInputs; ++i) bound += summary.largest[i];
  if (summary.smallestNonzero == std::numeric_limits<float>::infinity()) return true;
  // The smoothness terms are whole numbers, so q never exceeds 0. The factor
  // 2^52 instead of 2^53 leaves room for the rounding of bound itself.
  int q = std::min(std::ilogb(summary.smallestNonzero) - 23, 0);
  if (bound < std::ldexp(1.0, q + 52)) return true;
  q = 0;
  for (int i = 0; i < kSummedInputs; ++i) {
    for (int k = 0; k < inputs.sizes[i]; ++k) {
      const float v = inputs.values[i][k];
      if (v != 0.0f) q = std::min(q, lowestSetBitExponent(v));
    }
  }
  return bound < std::ldexp(1.0, q + 52);
}

template <MessageDirection D>
void acceleratedCanonicalNodeMessage(const NodeMessageInputs& in) {
#if defined(STEREO_AVX2_KERNELS)
  if (selectedKernelPolicy() == KernelPolicy::kAvx2) {
    return acceleratedCanonicalNodeMessageAvx2<D>(in);
  }
#endif
  nodeMessageBody<D, ScalarLanes>(in);
}

template <MessageDirection D>
EdgeMessagePath acceleratedCanonicalEdgeMessage(const EdgeMessageInputs& in) {
#if defined(STEREO_AVX2_KERNELS)
  if (selectedKernelPolicy() == KernelPolicy::kAvx2) {
    return acceleratedCanonicalEdgeMessageAvx2<D>(in);
  }
#endif
  return edgeMessageBody<D, ScalarLanes>(in);
}

template void acceleratedCanonicalNodeMessage<MessageDirection::kDownRight>(
    const NodeMessageInputs&);
template void acceleratedCanonicalNodeMessage<MessageDirection::kUpLeft>(const NodeMessageInputs&);
template EdgeMessagePath acceleratedCanonicalEdgeMessage<MessageDirection::kDownRight>(
    const EdgeMessageInputs&);
template EdgeMessagePath acceleratedCanonicalEdgeMessage<MessageDirection::kUpLeft>(
    const EdgeMessageInputs&);

}  // namespace kestrel::detail
