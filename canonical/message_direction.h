// Which end of an edge table is the minimised pixel.
//
// A pair table (edge message, 16 x 16 floats) is indexed 16 * anchorLabel +
// otherLabel. A kernel that minimises over the label m of one pixel and
// computes the entry of label n of a neighbouring, receiving pixel reads the
// table of the edge joining them either way round:
//   DownRight: the minimised pixel is the anchor  -> entry 16 * m + n
//   UpLeft:    the receiving pixel is the anchor  -> entry 16 * n + m
// Node kernels: m = sender label k, n = receiver label l (the edge {s, t}).
// Edge kernels: m = x' (or y'), n = x (or y) (the side edges {a, a'}, {b, b'}).
#pragma once

#include "core/stereo_types.h"

namespace kestrel::detail {

enum class MessageDirection { kDownRight, kUpLeft };

template <MessageDirection D>
constexpr int pairTableIndex(int receivingLabel, int minimisedLabel) {
  return D == MessageDirection::kDownRight ? kLabelCount * minimisedLabel + receivingLabel
                                           : kLabelCount * receivingLabel + minimisedLabel;
}

}  // namespace kestrel::detail
