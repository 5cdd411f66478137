// The two directions of every message kernel of both solvers, and the one
// rule by which they read the edge messages (N x N pair tables).
//
// A pair table of N labels is indexed N * anchorLabel + otherLabel, the
// anchor of an edge being its upper or left pixel. A kernel that minimises
// over the label m of one pixel and computes the entry of label n of a
// neighbouring, receiving pixel reads the table of the edge joining them
// either way round:
//   kDownRight: the minimised pixel is the anchor  -> entry N * m + n
//   kUpLeft:    the receiving pixel is the anchor  -> entry N * n + m
// Node kernels: m = sender label k, n = receiver label l (the edge {s, t});
// kDownRight sends into the pixel below or right of the sender.
// Edge kernels: m = x' (or y'), n = x (or y) (the side edges {a, a'} and
// {b, b'}); kDownRight sends into the cluster's bottom or right edge.
#pragma once

#include <type_traits>

#include "core/stereo_types.h"

namespace kestrel::detail {

enum class MessageDirection { kDownRight, kUpLeft };

template <MessageDirection D>
constexpr int pairTableIndex(int receivingLabel, int minimisedLabel, int labels) {
  return D == MessageDirection::kDownRight ? labels * minimisedLabel + receivingLabel
                                           : labels * receivingLabel + minimisedLabel;
}

// A compact pair table of the accelerated hierarchical path (entry i S + j
// for the positions i and j of the two labels in their pixels' candidate
// lists, S the level's stride) follows the same rule with positions for
// labels and S for N: pairTableIndex<D>(receivingAt, minimisedAt, S).

// Calls run(std::integral_constant<MessageDirection, D>{}) for the direction d.
template <class Run>
decltype(auto) withDirection(MessageDirection d, Run run) {
  if (d == MessageDirection::kDownRight) {
    return run(std::integral_constant<MessageDirection, MessageDirection::kDownRight>{});
  }
  return run(std::integral_constant<MessageDirection, MessageDirection::kUpLeft>{});
}

}  // namespace kestrel::detail
