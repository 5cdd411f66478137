/*
 * Builds a belief field over each pixel's candidate labels, then picks per pixel the candidate of
 * least belief as its disparity.
 */
#include "core/beliefs.h"


namespace kestrel::detail {

BeliefField computeBeliefField(const LabelMask& mask, const CostVolume& costs,
                               const NodeMessageFields& messages) {
  BeliefField beliefs = createPixelArray<float>(costs.rows, costs.cols, costs.depth);
  for (int r = 0; r < costs.rows; ++r) {
    for (int c = 0; c < costs.cols; ++c) {
      const uint8_t* active = mask.at(r, c);
      float* belief = beliefs.at(r, c);
      for (int k = 0; k < costs.depth; ++k) {
        // Only candidate entries are written; selectDisparities reads only those, through the same
        // mask.
        if (active[k] != 0) belief[k] = pixelBelief(costs, messages, r, c, k);
      }
    }
  }
  return beliefs;
}

DisparityMap selectDisparities(const BeliefField& beliefs, const LabelMask& mask) {
  DisparityMap labels = createPixelArray<float>(beliefs.rows, beliefs.cols, 1);
  for (int r = 0; r < beliefs.rows; ++r) {
    for (int c = 0; c < beliefs.cols; ++c) {
      const float* belief = beliefs.at(r, c);
      const int best =
          leastBeliefLabel(mask.at(r, c), mask.depth, [belief](int k) { return belief[k]; });
      // Stored as a float, so a pixel with no candidate below the largest finite float gets -1.0.
      labels(r, c, 0) = static_cast<float>(best);
    }
  }
  return labels;
}

}  // namespace kestrel::detail
