// A labelling as the solvers return it: the disparity map (one label per
// pixel), the depth image that shows it, and its energy.
#pragma once

#include <cstdint>

#include <kestrel/stereo.h>
#include <opencv2/core.hpp>

#include "core/edge_smoothness.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

// Grey levels per label in the depth image of N labels: floor(256 / N), 16
// for the system's own 16 labels (0, 16, ..., 240).
constexpr int depthScaleOf(int labels) { return 256 / labels; }

// Grey value of a label in the depth image: scale x label, truncated to its
// low 8 bits (a pixel without a label, -1, shows as 256 - scale).
inline uint8_t depthOfLabel(int label, int scale) {
  return static_cast<uint8_t>((label * scale) & 0xFF);
}

// The labels of a disparity map (floats holding whole numbers, truncated
// toward zero) as a CV_32SC1 image of its size.
cv::Mat disparityImage(const DisparityMap& labels);

// New CV_8UC1 depth image of a CV_32SC1 disparity image of a run of N
// labels (depthScaleOf(N) grey levels per label).
cv::Mat depthImageOf(const cv::Mat& disparity, int labels);

// Fills result.disparity, result.depth and result.energy from a labelling,
// given as a disparity map or as a CV_32SC1 image, against its costs (whose
// depth is the label count) and the smoothness term of each edge.
void setLabelling(const cv::Mat& disparity, const CostVolume& costs,
                  const EdgeSmoothness& smoothness, Result& result);
void setLabelling(const DisparityMap& labels, const CostVolume& costs,
                  const EdgeSmoothness& smoothness, Result& result);
// The same for a labelling of N = labels labels whose energy is known.
void setLabelling(const cv::Mat& disparity, int labels, double energy, Result& result);

}  // namespace kestrel::detail
