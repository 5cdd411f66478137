#include "core/beliefs.h"

#include <limits>

namespace stereo {

BeliefField computeBeliefField(const LabelMask& mask, const CostVolume& costs,
                               const NodeMessageFields& messages) {
  BeliefField beliefs = createPixelArray<float>(costs.rows, costs.cols, kLabelCount);
  for (int r = 0; r < costs.rows; ++r) {
    for (int c = 0; c < costs.cols; ++c) {
      const uint8_t* active = mask.at(r, c);
      float* belief = beliefs.at(r, c);
      for (int k = 0; k < kLabelCount; ++k) {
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
      const uint8_t* active = mask.at(r, c);
      const float* belief = beliefs.at(r, c);
      int best = -1;
      float least = std::numeric_limits<float>::max();
      for (int k = 0; k < kLabelCount; ++k) {
        if (active[k] != 0 && belief[k] < least) {
          least = belief[k];
          best = k;
        }
      }
      labels(r, c, 0) = static_cast<float>(best);
    }
  }
  return labels;
}

cv::Mat makeDepthImage(const DisparityMap& labels) {
  cv::Mat image(labels.rows, labels.cols, CV_8UC1);
  for (int r = 0; r < labels.rows; ++r) {
    uint8_t* row = image.ptr<uint8_t>(r);
    for (int c = 0; c < labels.cols; ++c) {
      const int v = static_cast<int>(labels(r, c, 0) * static_cast<float>(kDepthScale));
      row[c] = static_cast<uint8_t>(v & 0xFF);
    }
  }
  return image;
}

}  // namespace stereo
