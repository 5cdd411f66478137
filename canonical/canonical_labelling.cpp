#include "canonical/canonical_labelling.h"

#include <iostream>

#include "core/beliefs.h"
#include "core/energy.h"

namespace stereo {

cv::Mat canonicalLabelling(const NodeMessageFields& messages, const CostVolume& costs) {
  cv::Mat labels(costs.rows, costs.cols, CV_8UC1);
  float belief[kLabelCount];
  for (int r = 0; r < costs.rows; ++r) {
    uint8_t* labelRow = labels.ptr<uint8_t>(r);
    for (int c = 0; c < costs.cols; ++c) {
      for (int k = 0; k < kLabelCount; ++k) belief[k] = pixelBelief(costs, messages, r, c, k);
      int best = 0;
      for (int k = 1; k < kLabelCount; ++k) {
        if (belief[k] < belief[best]) best = k;
      }
      labelRow[c] = static_cast<uint8_t>(best);
    }
  }

  const double energy =
      labellingEnergyOf(costs, [&labels](int r, int c) { return int{labels.at<uint8_t>(r, c)}; });
  std::cout << "energy: " << energy << std::endl;

  cv::Mat depth(costs.rows, costs.cols, CV_8UC1);
  for (int r = 0; r < costs.rows; ++r) {
    const uint8_t* labelRow = labels.ptr<uint8_t>(r);
    uint8_t* depthRow = depth.ptr<uint8_t>(r);
    for (int c = 0; c < costs.cols; ++c) {
      depthRow[c] = static_cast<uint8_t>(labelRow[c] << 4);  // kDepthScale * label
    }
  }
  return depth;
}

}  // namespace stereo
