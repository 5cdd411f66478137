// Checks and conversions of the disparity maps, ground truths and label
// counts the functions of the API take.
#pragma once

#include <opencv2/core.hpp>

namespace kestrel::detail {

// Throws std::invalid_argument unless the map is a non-empty 2-D CV_32SC1
// or CV_32FC1 image.
void checkDisparityMap(const cv::Mat& disparity);

// Throws std::invalid_argument ("disparities must be 2 to 256, not 300")
// unless the label count is in range: the one check of every function of
// the API that takes one, the option's included.
void checkDisparities(int disparities);

// The map's values as CV_64FC1 (exact for both types; a float map keeps its
// non-finite values).
cv::Mat disparityValues(const cv::Mat& disparity);

}  // namespace kestrel::detail
