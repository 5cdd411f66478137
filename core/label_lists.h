// Candidate labels of every pixel as an ascending list, built once per level
// from the LabelMask so that the message kernels loop over the candidates
// instead of testing 16 mask bytes everywhere.
//
// Layout: one LabelList per pixel, pixel (r, c) at lists[r * cols + c].
// labels[0 .. count-1] are the labels whose mask byte is non-zero, in
// increasing order; the remaining entries are unspecified. Ascending order is
// what keeps every "first lowest label wins" rule of the kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stereo_types.h"

namespace kestrel::detail {

struct LabelList {
  uint8_t count;                // number of candidate labels, 0 .. 16
  uint8_t labels[kLabelCount];  // the candidates, ascending
};

struct LabelListField {
  int rows = 0;
  int cols = 0;
  std::vector<LabelList> lists;  // rows * cols lists, raster order

  const LabelList& at(int r, int c) const {
    return lists[static_cast<std::size_t>(r) * cols + c];
  }
};

// Ascending list of the non-zero entries of one pixel's 16 mask bytes.
inline LabelList makeLabelList(const uint8_t* mask) {
  LabelList list{};
  for (int k = 0; k < kLabelCount; ++k) {
    if (mask[k] != 0) list.labels[list.count++] = static_cast<uint8_t>(k);
  }
  return list;
}

// The lists of every pixel of the mask.
inline LabelListField makeLabelListField(const LabelMask& mask) {
  LabelListField field;
  field.rows = mask.rows;
  field.cols = mask.cols;
  field.lists.resize(static_cast<std::size_t>(mask.rows) * mask.cols);
  for (int r = 0; r < mask.rows; ++r) {
    for (int c = 0; c < mask.cols; ++c) {
      field.lists[static_cast<std::size_t>(r) * mask.cols + c] = makeLabelList(mask.at(r, c));
    }
  }
  return field;
}

}  // namespace kestrel::detail
