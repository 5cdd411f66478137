/*
 * Provides the scalar fallback and the dispatch for the canonical node and edge message kernels.
 * ScalarLanes supplies four-double lane operations to the shared bodies in
 * accelerated_kernel_body.h. Each entry point calls the AVX2 variant when it is compiled in and
 * selected at run time; otherwise it instantiates the body with ScalarLanes. TwoStageScratch owns
 * a zeroed, cache-line-aligned buffer sized by bytesFor. measureMessage reduces a message to its
 * largest magnitude and smallest nonzero magnitude. twoStageIsExact uses such summaries and lowest
 * set bits to decide whether sums of inputs and smoothness terms stay exact in double.
 */
#include "canonical/accelerated_message_kernels.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "canonical/accelerated_kernel_body.h"
#include "core/kernel_dispatch.h"

namespace kestrel::detail {
namespace {

// Exponent of the lowest set bit of a nonzero finite float: v is an odd
// multiple of 2^result.
int lowestSetBitExponent(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // Shifting by 23 and masking with 0xFF drops the sign bit, so negative values give the same
  // result as their magnitudes; v must be nonzero because ctz of zero is undefined.
  const int biasedExponent = static_cast<int>((bits >> 23) & 0xFFu);
  uint32_t significand = bits & 0x7FFFFFu;
  // A subnormal is significand times 2^-149, so the trailing zeros of the significand alone give
  // the exponent.
  if (biasedExponent == 0) return -149 + __builtin_ctz(significand);  // subnormal
  significand |= 0x800000u;
  // Example: 3.0f has biased exponent 128 and significand 0xC00000 once the implicit bit is added,
  // so ctz is 22 and 128 - 150 + 22 = 0, and 3 is an odd multiple of 2^0.
  return biasedExponent - 150 + __builtin_ctz(significand);
}

// std::ilogb of a positive finite float: its exponent.
int exponentOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biasedExponent = static_cast<int>((bits >> 23) & 0xFFu);
  // Only subnormals reach std::ilogb; normal values read the field directly, for example 1.0f
  // gives 127 - 127 = 0.
  return biasedExponent != 0 ? biasedExponent - 127 : std::ilogb(v);  // subnormal
}

// std::ldexp(1.0, e) for a normal double: -1022 <= e <= 1023 (the test below
// asks for e = q + 52 with q from -172 to 127).
double powerOfTwo(int e) {
  assert(e >= -1022 && e <= 1023);
  // The bits are sign 0, exponent field e + 1023 and mantissa 0, which is exactly 2^e; e = 0 gives
  // 1023 << 52, that is 1.0.
  const uint64_t bits = static_cast<uint64_t>(e + 1023) << 52;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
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
  // When a is not less than b, which includes ties and a NaN in a, the result is b.
  static double min(double a, double b) { return a < b ? a : b; }
  static Vec min(const Vec& a, const Vec& b) {
    return {{min(a.v[0], b.v[0]), min(a.v[1], b.v[1]), min(a.v[2], b.v[2]), min(a.v[3], b.v[3])}};
  }
  // Reduces lanes in the pairs (0,2) and (1,3) and then across the two pairs.
  static double lowest(const Vec& a) { return min(min(a.v[0], a.v[2]), min(a.v[1], a.v[3])); }
  struct LeastKey {
    double value;
    int first;
  };
  static LeastKey startLeast() { return {std::numeric_limits<double>::infinity(), 0}; }
  // first is the index of lane 0. The strict < keeps the earliest index among equal values.
  // Example: least {5, 2}, values {7, 5, 3, 3}, first 8 gives least {3, 10}.
  static void trackLeast(LeastKey& least, const Vec& values, int first) {
    for (int i = 0; i < 4; ++i) {
      if (values.v[i] < least.value) least = {values.v[i], first + i};
    }
  }
  static int leastIndex(const LeastKey& least) { return least.first; }
  // Compacts, in index order, every key below bound except the one at skip, together with its row
  // table + stride * k. keys and rows need room for kLanes * groups entries, and the return value
  // is how many were written.
  static int selectBelow(const double* key, int groups, double bound, int skip,
                         const double* table, std::ptrdiff_t stride, double* keys,
                         const double** rows) {
    int count = 0;
    for (int k = 0; k < kLanes * groups; ++k) {
      if (k != skip && key[k] < bound) {
        keys[count] = key[k];
        rows[count] = table + stride * k;
        ++count;
      }
    }
    return count;
  }
  // Rounds each lane to float precision while keeping it a double, so later arithmetic sees the
  // stored float value.
  static Vec rounded(const Vec& a) {
    Vec r;
    for (int i = 0; i < 4; ++i) r.v[i] = static_cast<float>(a.v[i]);
    return r;
  }
  static void store(double* four, const Vec& a) {
    for (int i = 0; i < 4; ++i) four[i] = a.v[i];
  }
  // Copies a rows x columns block as its transpose, q[r][i] = p[i][r], with both sides using row
  // stride n.
  static void transposeBlock(const float* p, int n, int rows, int columns, float* q) {
    for (int r = 0; r < columns; ++r) {
      for (int i = 0; i < rows; ++i) q[n * r + i] = p[n * i + r];
    }
  }
  static void storeRounded(float* four, const Vec& a) {
    for (int i = 0; i < 4; ++i) four[i] = static_cast<float>(a.v[i]);
  }

  static MagnitudeSummary summarise(const SummedInputs& inputs, int count) {
    MagnitudeSummary summary;
    // Infinity marks that no nonzero value has been seen yet; each largest[i] starts at 0 and
    // summariseRange raises it.
    summary.smallestNonzero = std::numeric_limits<float>::infinity();
    summary.finite = true;
    for (int i = 0; i < count; ++i) {
      summary.largest[i] = 0.0f;
      summariseRange(inputs.values[i], 0, inputs.sizes[i], summary.largest[i], summary);
    }
    return summary;
  }

  static void scaleAndMeasure(float* message, int entries, float mean, float* magnitudes) {
    // The message is centred on mean and scaled in place before it is measured, so magnitudes
    // describe the scaled message.
    for (int i = 0; i < entries; ++i) message[i] = kMessageScale * (message[i] - mean);
    measureMessage(message, entries, magnitudes);
  }
};

}  // namespace

// The scratch of one thread starts and ends on a cache-line boundary, so the
// scratches of two threads never share a line.
constexpr std::size_t kCacheLine = 64;

TwoStageScratch::TwoStageScratch(int labels)
    : labels_(labels), stride_((labels + kLanes - 1) / kLanes * kLanes) {
  const std::size_t count = bytesFor(labels) / sizeof(double);
  double* memory = static_cast<double*>(
      ::operator new(count * sizeof(double), std::align_val_t(kCacheLine)));
  // The padding lanes beyond labels start at zero as well.
  std::fill(memory, memory + count, 0.0);
  memory_.reset(memory);
}

// The rows of the scratch after its three tables (accelerated_message_kernels.h).
constexpr std::size_t kScratchRows = 7 + kTwoStageRows;

std::size_t TwoStageScratch::bytesFor(int labels) {
  const std::size_t stride = static_cast<std::size_t>((labels + kLanes - 1) / kLanes * kLanes);
  const std::size_t square = static_cast<std::size_t>(labels) * labels;
  // Layout: two stride x stride double tables, kScratchRows rows of stride doubles, then a labels
  // x labels float table.
  const std::size_t bytes = (2 * stride * stride + kScratchRows * stride) * sizeof(double) +
                            square * sizeof(float);
  // Rounds up to a whole cache line, for example 1000 bytes to 1024.
  return (bytes + kCacheLine - 1) / kCacheLine * kCacheLine;
}

void TwoStageScratch::Release::operator()(double* p) const {
  ::operator delete(p, std::align_val_t(kCacheLine));
}

void measureMessage(const float* message, int entries, float* magnitudes) {
  MagnitudeSummary summary;
  summary.smallestNonzero = std::numeric_limits<float>::infinity();
  summary.finite = true;
  float largest = 0.0f;
  summariseRange(message, 0, entries, largest, summary);
  // If any entry is not finite, the largest magnitude is reported as infinity.
  magnitudes[0] = summary.finite ? largest : std::numeric_limits<float>::infinity();
  // A message with no nonzero entry reports 0 as its smallest nonzero magnitude.
  magnitudes[1] =
      summary.smallestNonzero == std::numeric_limits<float>::infinity() ? 0.0f
                                                                          : summary.smallestNonzero;
}

// First a bound from the smallest magnitude (a nonzero float is a multiple of
// its unit in the last place, 2^(ilogb - 23)); only where that does not
// suffice, the exact lowest set bit of every input. The smoothness terms
// enter with the lowest set bit over the three tables and the largest term
// of each (every candidate holds one term of each table).
bool twoStageIsExact(const SummedInputs& inputs, const MagnitudeSummary& summary,
                     const ClusterSmoothness& smoothness) {
  if (!summary.finite) return false;
  double bound = 0.0;
  // q of the terms; with every term zero (never: W > 0, T >= 1) no bound.
  int termsBit = std::numeric_limits<int>::max();
  for (const SmoothnessTable* table : {&smoothness.opposite, &smoothness.sideA,
                                       &smoothness.sideB}) {
    if (!std::isfinite(table->largest())) return false;
    bound += table->largest();
    // Tables whose largest term is zero hold only zeros, so they place no limit on the lowest set
    // bit.
    if (table->largest() > 0.0f) termsBit = std::min(termsBit, table->lowestBitExponent());
  }
  for (int i = 0; i < kSummedInputs; ++i) bound += summary.largest[i];
  // The factor 2^52 instead of 2^53 leaves room for the rounding of bound itself.
  const auto fits = [&](int q) { return bound < powerOfTwo(q + 52); };
  if (summary.smallestNonzero == std::numeric_limits<float>::infinity()) {
    // With every input zero, only the smoothness terms decide.
    return termsBit == std::numeric_limits<int>::max() || fits(termsBit);
  }
  // A nonzero float at least as large as smallestNonzero is a multiple of its unit in the last
  // place, so this q is a lower bound valid for every input without reading them.
  int q = std::min(exponentOf(summary.smallestNonzero) - 23, termsBit);
  if (fits(q)) return true;
  // The exact scan starts from the terms' bit and can only raise q above the quick bound, which
  // makes fits easier to pass; its cost grows with the input sizes.
  q = termsBit;
  for (int i = 0; i < kSummedInputs; ++i) {
    for (int k = 0; k < inputs.sizes[i]; ++k) {
      const float v = inputs.values[i][k];
      if (v != 0.0f) q = std::min(q, lowestSetBitExponent(v));
    }
  }
  return fits(q);
}

template <MessageDirection D>
void acceleratedCanonicalNodeMessage(const NodeMessageInputs& in,
                                     const SmoothnessTable& smoothness) {
#if defined(STEREO_AVX2_KERNELS)
  // The policy is checked on every call, so the kernel can be switched at run time without
  // rebuilding.
  if (selectedKernelPolicy() == KernelPolicy::kAvx2) {
    return acceleratedCanonicalNodeMessageAvx2<D>(in, smoothness);
  }
#endif
  nodeMessageBody<D, ScalarLanes>(in, smoothness);
}

template <MessageDirection D>
EdgeMessagePath acceleratedCanonicalEdgeMessage(const EdgeMessageInputs& in,
                                                const EdgeMessageMagnitudes& magnitudes,
                                                const ClusterSmoothness& smoothness,
                                                TwoStageScratch& scratch, TwoStageSearch search) {
#if defined(STEREO_AVX2_KERNELS)
  if (selectedKernelPolicy() == KernelPolicy::kAvx2) {
    return acceleratedCanonicalEdgeMessageAvx2<D>(in, magnitudes, smoothness, scratch, search);
  }
#endif
  return edgeMessageBody<D, ScalarLanes>(in, magnitudes, smoothness, scratch, search);
}

template <MessageDirection D>
EdgeMessagePath acceleratedCanonicalEdgeMessage(const EdgeMessageInputs& in,
                                                const ClusterSmoothness& smoothness,
                                                TwoStageScratch& scratch, TwoStageSearch search) {
  // Each incoming message holds labels x labels entries.
  const int entries = smoothness.labels() * smoothness.labels();
  float opposite[kMagnitudeFloats], sideA[kMagnitudeFloats], sideB[kMagnitudeFloats];
  // out is not filled here; it goes to the callee as the fourth magnitude buffer.
  float out[kMagnitudeFloats];
  measureMessage(in.oppositeMsg, entries, opposite);
  measureMessage(in.sideMsgA, entries, sideA);
  measureMessage(in.sideMsgB, entries, sideB);
  return acceleratedCanonicalEdgeMessage<D>(in, {opposite, sideA, sideB, out}, smoothness,
                                            scratch, search);
}

// The templates are defined only in this file, so every direction used elsewhere is instantiated
// explicitly here.
template void acceleratedCanonicalNodeMessage<MessageDirection::kDownRight>(
    const NodeMessageInputs&, const SmoothnessTable&);
template void acceleratedCanonicalNodeMessage<MessageDirection::kUpLeft>(const NodeMessageInputs&,
                                                                          const SmoothnessTable&);
template EdgeMessagePath acceleratedCanonicalEdgeMessage<MessageDirection::kDownRight>(
    const EdgeMessageInputs&, const EdgeMessageMagnitudes&, const ClusterSmoothness&,
    TwoStageScratch&, TwoStageSearch);
template EdgeMessagePath acceleratedCanonicalEdgeMessage<MessageDirection::kUpLeft>(
    const EdgeMessageInputs&, const EdgeMessageMagnitudes&, const ClusterSmoothness&,
    TwoStageScratch&, TwoStageSearch);
template EdgeMessagePath acceleratedCanonicalEdgeMessage<MessageDirection::kDownRight>(
    const EdgeMessageInputs&, const ClusterSmoothness&, TwoStageScratch&, TwoStageSearch);
template EdgeMessagePath acceleratedCanonicalEdgeMessage<MessageDirection::kUpLeft>(
    const EdgeMessageInputs&, const ClusterSmoothness&, TwoStageScratch&, TwoStageSearch);

}  // namespace kestrel::detail
