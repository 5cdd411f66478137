// Candidate labels of every pixel as an ascending list, built once per level
// from the LabelMask so that the message kernels loop over the candidates
// instead of testing N mask bytes everywhere.
//
// A LabelList is a light view of one pixel's list: `count` labels (0 .. N),
// labels[0 .. count-1] the labels whose mask byte is non-zero, in increasing
// order. Ascending order is what keeps every "first lowest label wins" rule
// of the kernels. The storage behind a view always holds a whole number of
// groups of eight bytes, at least count, and zeros past count, so vector
// code may read the labels eight at a time and find label 0 (in bounds for
// every per-label array) past the candidates.
//
// LabelListField: the lists of a level. Per pixel a count (uint16_t: up to
// 256) and its labels (uint8_t) at a fixed stride per level, the level's
// largest count rounded up to a whole group of eight (labelListStride); pixel
// (r, c) at r * cols + c. The accelerated hierarchical path lays out its edge
// messages at the same stride (hierarchical/compact_fields.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stereo_types.h"

namespace kestrel::detail {

struct LabelList {
  int count = 0;                    // number of candidate labels, 0 .. N
  const uint8_t* labels = nullptr;  // the candidates, ascending, then zeros
};

// The stride of lists whose largest count is `largestCount`: whole groups of
// eight, at least one.
constexpr int labelListStride(int largestCount) {
  return largestCount <= 8 ? 8 : (largestCount + 7) / 8 * 8;
}

// Number of non-zero entries among the `labels` mask bytes of one pixel.
inline int candidateCount(const uint8_t* mask, int labels) {
  int count = 0;
  for (int k = 0; k < labels; ++k) count += mask[k] != 0 ? 1 : 0;
  return count;
}

// The largest candidate count of any pixel of the mask (depth N).
inline int largestCandidateCount(const LabelMask& mask) {
  int largest = 0;
  for (int r = 0; r < mask.rows; ++r) {
    for (int c = 0; c < mask.cols; ++c) {
      largest = std::max(largest, candidateCount(mask.at(r, c), mask.depth));
    }
  }
  return largest;
}

class LabelListField {
 public:
  LabelListField() = default;
  // The lists of every pixel of the mask (depth N), at the stride of its
  // largest count.
  explicit LabelListField(const LabelMask& mask)
      : rows_(mask.rows),
        cols_(mask.cols),
        stride_(labelListStride(largestCandidateCount(mask))),
        counts_(static_cast<std::size_t>(mask.rows) * mask.cols),
        labels_(counts_.size() * stride_) {
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < cols_; ++c) {
        const uint8_t* pixelMask = mask.at(r, c);
        assign(r, c, [&](auto add) {
          for (int k = 0; k < mask.depth; ++k) {
            if (pixelMask[k] != 0) add(k);
          }
        });
      }
    }
  }

  // Empty lists (count 0) of rows x cols pixels at the given stride (a whole
  // number of groups of eight), to be filled by assign.
  LabelListField(int rows, int cols, int stride)
      : rows_(rows),
        cols_(cols),
        stride_(stride),
        counts_(static_cast<std::size_t>(rows) * cols),
        labels_(counts_.size() * stride_) {}

  // Sets the list of pixel (r, c): fill(add) calls add(label) for each of its
  // candidates, ascending, at most stride() of them.
  template <class Fill>
  void assign(int r, int c, Fill fill) {
    const std::size_t p = static_cast<std::size_t>(r) * cols_ + c;
    uint8_t* list = labels_.data() + p * stride_;
    int count = 0;
    fill([&](int label) { list[count++] = static_cast<uint8_t>(label); });
    counts_[p] = static_cast<uint16_t>(count);
  }

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Bytes between the lists of two consecutive pixels: labelListStride of
  // the largest count.
  int stride() const { return stride_; }

  LabelList at(int r, int c) const {
    const std::size_t p = static_cast<std::size_t>(r) * cols_ + c;
    return {counts_[p], labels_.data() + p * stride_};
  }

 private:
  int rows_ = 0;
  int cols_ = 0;
  int stride_ = 8;
  std::vector<uint16_t> counts_;
  std::vector<uint8_t> labels_;  // zero past each pixel's count
};

}  // namespace kestrel::detail
