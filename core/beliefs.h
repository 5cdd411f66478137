// Beliefs and the winner-take-all labelling.
//
// belief(r, c, k) = cost(r, c, k) + fromBelow(r+1, c, k) + fromAbove(r-1, c, k)
//                 + fromRight(r, c+1, k) + fromLeft(r, c-1, k)
// for candidate labels k only, added left to right in single precision; a
// border pixel lacks the terms of its missing neighbours. Non-candidates keep
// belief 0 and are never chosen. Ties go to the lower label.
#pragma once

#include <limits>

#include "core/label_lists.h"
#include "core/labelling.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

// Belief of label k at (r, c) from the data cost and the four incoming node
// messages, each partial sum rounded to single precision.
inline float pixelBelief(const CostVolume& costs, const NodeMessageFields& messages, int r, int c,
                         int k) {
  float b = costs(r, c, k);
  if (r < costs.rows - 1) b = b + messages.fromBelow(r + 1, c, k);
  if (r > 0) b = b + messages.fromAbove(r - 1, c, k);
  if (c < costs.cols - 1) b = b + messages.fromRight(r, c + 1, k);
  if (c > 0) b = b + messages.fromLeft(r, c - 1, k);
  return b;
}

// The winner-take-all rule: of the candidate labels that forEachCandidate
// visits in ascending order (it calls its argument with each), the first
// whose belief(k) is least and strictly below the largest finite float; -1
// when there is none. Ties go to the lower label.
template <class ForEachCandidate, class BeliefOf>
int leastBeliefLabelOf(ForEachCandidate forEachCandidate, BeliefOf belief) {
  float least = std::numeric_limits<float>::max();
  int best = -1;
  forEachCandidate([&](int k) {
    const float b = belief(k);
    if (b < least) {
      least = b;
      best = k;
    }
  });
  return best;
}

// The rule over a list of candidates.
template <class BeliefOf>
int leastBeliefLabel(const LabelList& candidates, BeliefOf belief) {
  return leastBeliefLabelOf(
      [&](auto visit) {
        for (int i = 0; i < candidates.count; ++i) visit(candidates.labels[i]);
      },
      belief);
}

// The rule over the non-zero bytes of a pixel's `labels` mask bytes.
template <class BeliefOf>
int leastBeliefLabel(const uint8_t* mask, int labels, BeliefOf belief) {
  return leastBeliefLabelOf(
      [&](auto visit) {
        for (int k = 0; k < labels; ++k) {
          if (mask[k] != 0) visit(k);
        }
      },
      belief);
}

// New belief field of the costs' size.
BeliefField computeBeliefField(const LabelMask& mask, const CostVolume& costs,
                               const NodeMessageFields& messages);

// New disparity map: per pixel the candidate label of least belief (strictly
// below the largest finite float), -1 when there is none.
DisparityMap selectDisparities(const BeliefField& beliefs, const LabelMask& mask);

}  // namespace kestrel::detail
