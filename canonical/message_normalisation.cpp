/*
 * Wraps the masked normalisations of core/message_ops.h with a mask whose every byte is 1, and
 * routes the single-precision variants to the inline routine with N or N x N entries.
 */
#include "canonical/message_normalisation.h"

#include <array>
#include <cstdint>

#include "core/message_ops.h"
#include "core/stereo_types.h"

namespace kestrel::detail {
namespace {

// The mask of the masked normalisations (core/message_ops.h) with every label
// active, for any label count.
constexpr std::array<uint8_t, kMaxLabelCount> everyLabel() {
  // Value-initialised to zeros and then every byte set to 1, so the table is built at compile time
  // for kMaxLabelCount labels.
  std::array<uint8_t, kMaxLabelCount> mask{};
  for (uint8_t& active : mask) active = 1;
  return mask;
}
constexpr std::array<uint8_t, kMaxLabelCount> kEveryLabel = everyLabel();

}  // namespace

void normalizeCanonicalNodeMessage(float* message, int labels) {
  normalizeNodeMessage(message, kEveryLabel.data(), labels);
}

void normalizeCanonicalEdgeMessage(float* message, int labels) {
  normalizeEdgeMessage(message, kEveryLabel.data(), kEveryLabel.data(), labels);
}

void normalizeCanonicalNodeMessageInSingle(float* message, int labels) {
  normalizeCanonicalMessageInSingle(message, labels);
}

void normalizeCanonicalEdgeMessageInSingle(float* message, int labels) {
  // An edge message has labels x labels entries, e.g. 16 labels give 256.
  normalizeCanonicalMessageInSingle(message, labels * labels);
}

}  // namespace kestrel::detail
