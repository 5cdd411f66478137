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

// The winner-take-all rule: of the candidates in `candidates` (ascending),
// the first whose belief(k) is least and strictly below the largest finite
// float; -1 when there is none. Ties go to the lower label.
template <class BeliefOf>
int leastBeliefLabel(const LabelList& candidates, BeliefOf belief) {
  float least = std::numeric_limits<float>::max();
  int best = -1;
  for (int i = 0; i < candidates.count; ++i) {
    const int k = candidates.labels[i];
    const float b = belief(k);
    if (b < least) {
      least = b;
      best = k;
    }
  }
  return best;
}

// New belief field of the costs' size.
BeliefField computeBeliefField(const LabelMask& mask, const CostVolume& costs,
                               const NodeMessageFields& messages);

// New disparity map: per pixel the candidate label of least belief (strictly
// below the largest finite float), -1 when there is none.
DisparityMap selectDisparities(const BeliefField& beliefs, const LabelMask& mask);

}  // namespace kestrel::detail
