#include "canonical/message_normalisation.h"

#include <cstdint>

#include "core/message_ops.h"

namespace kestrel::detail {
namespace {
// The masked normalisations with every label active. They divide the
// single-precision sum by the count in double precision and round once; a
// division by 16 or 256 is exact in double, so the stored mean is the rounded
// value of sum * 0.0625 (or sum * 0.00390625), bit for bit.
constexpr uint8_t kAllLabels[kLabelCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

template <int N>
void normalizeInSingle(float* message) {
  static_assert(N == kLabelCount || N == kPairCount, "a node or an edge message");
  float sum = 0.0f;
  for (int i = 0; i < N; ++i) sum = sum + message[i];
  const float mean = sum * (1.0f / N);  // exact scaling by a power of two, rounded once
  for (int i = 0; i < N; ++i) message[i] = kMessageScale * (message[i] - mean);
}
}  // namespace

void normalizeCanonicalNodeMessage(float* message) { normalizeNodeMessage(message, kAllLabels); }

void normalizeCanonicalEdgeMessage(float* message) {
  normalizeEdgeMessage(message, kAllLabels, kAllLabels);
}

void normalizeCanonicalNodeMessageInSingle(float* message) {
  normalizeInSingle<kLabelCount>(message);
}

void normalizeCanonicalEdgeMessageInSingle(float* message) {
  normalizeInSingle<kPairCount>(message);
}

}  // namespace kestrel::detail
