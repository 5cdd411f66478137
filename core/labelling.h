// A labelling as the solvers return it: the disparity map (one label per
// pixel), the depth image that shows it, and its energy.
#pragma once

#include <cstdint>

#include <kestrel/stereo.h>
#include <opencv2/core.hpp>

#include "core/stereo_types.h"

namespace kestrel::detail {

constexpr int kDepthScale = 16;  // grey levels per label: labels 0..15 -> 0..240

// Grey value of a label in the depth image: kDepthScale x label, low 8 bits
// (a pixel without a label, -1, shows as 240).
inline uint8_t depthOfLabel(int label) { return static_cast<uint8_t>((label * kDepthScale) & 0xFF); }

// The labels of a disparity map (floats holding whole numbers, truncated
// toward zero) as a CV_32SC1 image of its size.
cv::Mat disparityImage(const DisparityMap& labels);

// New CV_8UC1 depth image of a CV_32SC1 disparity image.
cv::Mat makeDepthImage(const cv::Mat& disparity);
// New CV_8UC1 depth image of a disparity map.
cv::Mat makeDepthImage(const DisparityMap& labels);

// Fills result.disparity, result.depth and result.energy from a labelling,
// given as a disparity map or as a CV_32SC1 image, against its costs.
void setLabelling(const cv::Mat& disparity, const CostVolume& costs, Result& result);
void setLabelling(const DisparityMap& labels, const CostVolume& costs, Result& result);

}  // namespace kestrel::detail
