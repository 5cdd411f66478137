/*
 * Finds the masked minimum of a message and centres node and edge messages on their mean over the
 * labels a mask allows, then scales them. Sums are added in double one step at a time and rounded
 * back to float after each step. Entries that the mask excludes are never read or changed.
 */
#include "core/message_ops.h"

#include <limits>

namespace kestrel::detail {

// Returns -1 when no label is allowed or when no allowed value is below float max. The strict <
// keeps the lowest index on ties.
int maskedArgMin(const float* values, const uint8_t* mask, int n) {
  float best = std::numeric_limits<float>::max();
  int result = -1;
  for (int i = 0; i < n; ++i) {
    if (mask[i] != 0 && values[i] < best) {
      best = values[i];
      result = i;
    }
  }
  return result;
}

namespace {
// entry = 0.5 * (entry - mean), the difference stored before it is halved.
inline float centredAndScaled(float entry, float mean) {
  // The difference is taken in double and rounded to float once, before the scale is applied.
  const float difference = static_cast<float>(static_cast<double>(entry) - mean);
  return kMessageScale * difference;
}
}  // namespace

void normalizeNodeMessage(float* message, const uint8_t* mask, int labels) {
  float sum = 0.0f;
  int count = 0;
  for (int k = 0; k < labels; ++k) {
    if (mask[k] != 0) {
      // Rounding to float after each addition makes the sum depend on the order of the labels.
      sum = static_cast<float>(static_cast<double>(sum) + message[k]);
      ++count;
    }
  }
  // With no allowed labels the message is left as it is, which also avoids dividing by zero.
  if (count == 0) return;
  const float mean = static_cast<float>(static_cast<double>(sum) / count);
  for (int k = 0; k < labels; ++k) {
    if (mask[k] != 0) message[k] = centredAndScaled(message[k], mean);
  }
}

void normalizeEdgeMessage(float* message, const uint8_t* rowMask, const uint8_t* columnMask,
                          int labels) {
  float sum = 0.0f;
  int count = 0;
  for (int x = 0; x < labels; ++x) {
    if (rowMask[x] == 0) continue;
    for (int y = 0; y < labels; ++y) {
      if (columnMask[y] != 0) {
        // Entry labels * x + y: row x is allowed by rowMask and column y by columnMask. Two
        // allowed rows and three allowed columns give a mean over 6 entries.
        sum = static_cast<float>(static_cast<double>(sum) + message[labels * x + y]);
        ++count;
      }
    }
  }
  if (count == 0) return;
  const float mean = static_cast<float>(static_cast<double>(sum) / count);
  for (int x = 0; x < labels; ++x) {
    if (rowMask[x] == 0) continue;
    for (int y = 0; y < labels; ++y) {
      if (columnMask[y] != 0) message[labels * x + y] = centredAndScaled(message[labels * x + y], mean);
    }
  }
}

}  // namespace kestrel::detail
