/*
 * Guards the disparity maps and label counts the API's functions take, throwing
 * std::invalid_argument with the value it got, and widens a checked map to doubles so callers read
 * label maps and pixel maps through one element type.
 */
#include "api/disparity_input.h"

#include <stdexcept>
#include <string>

#include "core/stereo_types.h"

namespace kestrel::detail {

void checkDisparityMap(const cv::Mat& disparity) {
  if (disparity.empty()) throw std::invalid_argument("the disparity map is empty");
  if (disparity.dims != 2 || (disparity.type() != CV_32SC1 && disparity.type() != CV_32FC1)) {
    // The message names the type found and, for a map that is not 2-D, how many dimensions it has.
    throw std::invalid_argument(
        "the disparity map must be CV_32SC1 (labels) or CV_32FC1 (pixels), not " +
        cv::typeToString(disparity.type()) +
        (disparity.dims != 2 ? " with " + std::to_string(disparity.dims) + " dimensions" : ""));
  }
}

void checkDisparities(int disparities) {
  if (disparities < 2 || disparities > kMaxLabelCount) {
    throw std::invalid_argument("disparities must be 2 to " + std::to_string(kMaxLabelCount) +
                                ", not " + std::to_string(disparities));
  }
}

cv::Mat disparityValues(const cv::Mat& disparity) {
  cv::Mat values;
  disparity.convertTo(values, CV_64F);
  return values;
}

}  // namespace kestrel::detail
