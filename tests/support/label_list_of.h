// One pixel's candidate list built from its mask bytes, for kernel tests.
#pragma once

#include <cstdint>

#include "core/label_lists.h"

namespace kestrel::detail {

// The candidates of one pixel with their own storage (room for every
// label); view() is its LabelList.
struct PixelLabelList {
  int count = 0;
  alignas(32) uint8_t labels[kMaxLabelCount] = {};

  LabelList view() const { return {count, labels}; }
};

// Ascending list of the non-zero entries of one pixel's `labels` mask bytes.
inline PixelLabelList makeLabelList(const uint8_t* mask, int labels) {
  PixelLabelList list;
  for (int k = 0; k < labels; ++k) {
    if (mask[k] != 0) list.labels[list.count++] = static_cast<uint8_t>(k);
  }
  return list;
}

}  // namespace kestrel::detail
