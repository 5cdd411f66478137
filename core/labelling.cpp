/*
 * Turns a labelling into a Result: a CV_32SC1 disparity image, a CV_8UC1 depth image drawn from
 * it, and its energy. Both cost-volume overloads compute the energy from the int labels of the
 * disparity image. The DisparityMap overload converts its floats first, so the stored image and
 * the energy read the same truncated labels.
 */
#include "core/labelling.h"

#include <cassert>

#include "core/energy.h"

namespace kestrel::detail {

cv::Mat disparityImage(const DisparityMap& labels) {
  cv::Mat disparity(labels.rows, labels.cols, CV_32SC1);
  for (int r = 0; r < labels.rows; ++r) {
    int32_t* row = disparity.ptr<int32_t>(r);
    // The cast truncates toward zero, so 2.7 becomes 2.
    for (int c = 0; c < labels.cols; ++c) row[c] = static_cast<int32_t>(labels(r, c, 0));
  }
  return disparity;
}

cv::Mat depthImageOf(const cv::Mat& disparity, int labels) {
  assert(disparity.type() == CV_32SC1);
  // With 16 labels the scale is 16, so label 15 shows as grey 240.
  const int scale = depthScaleOf(labels);
  cv::Mat depth(disparity.rows, disparity.cols, CV_8UC1);
  for (int r = 0; r < disparity.rows; ++r) {
    const int32_t* values = disparity.ptr<int32_t>(r);
    uint8_t* row = depth.ptr<uint8_t>(r);
    for (int c = 0; c < disparity.cols; ++c) row[c] = depthOfLabel(values[c], scale);
  }
  return depth;
}

void setLabelling(const cv::Mat& disparity, const CostVolume& costs,
                  const EdgeSmoothness& smoothness, Result& result) {
  // The costs' depth serves as the label count N for the depth image.
  setLabelling(disparity, costs.depth,
               labellingEnergyOf(
                   costs, [&disparity](int r, int c) { return disparity.at<int32_t>(r, c); },
                   smoothness),
               result);
}

void setLabelling(const cv::Mat& disparity, int labels, double energy, Result& result) {
  // Assigning a cv::Mat shares its pixel data instead of copying it, so later writes to the
  // caller's image show in the result.
  result.disparity = disparity;
  result.depth = depthImageOf(disparity, labels);
  result.energy = energy;
}

void setLabelling(const DisparityMap& labels, const CostVolume& costs,
                  const EdgeSmoothness& smoothness, Result& result) {
  setLabelling(disparityImage(labels), costs, smoothness, result);
}

}  // namespace kestrel::detail
