// Matching cost volume of the hierarchical solver and the image preparation
// that precedes it.
//
// Images are 8-bit, three interleaved channels (CV_8UC3). As loaded they hold
// blue, green, red. The cost of label d at reference pixel (r, c) is
//     min(colourDistance(ref(r, c), match(r, c - d)), kCostTruncation) * kCostScale
// for the N labels d = 0 .. N-1 and c >= N - 1; columns 0 .. N-2 hold 0 for
// every label (not every disparity has a partner there). Every cost lies in
// [0, 26.1].
#pragma once

#include <opencv2/core.hpp>

#include "core/stereo_types.h"

namespace kestrel::detail {

constexpr float kCostTruncation = 30.0f;  // distance units of the prepared images
constexpr float kCostScale = 0.87f;       // single precision, as the costs are

// New image: OpenCV's RGB->Lab conversion (code 45) of the image exactly as
// loaded, so the loaded blue channel enters as red and red as blue.
cv::Mat convertToLab(const cv::Mat& image);

// 3x3 Gaussian, sigma 0.7, replicated border, in place.
void smoothGaussian3x3(cv::Mat& image);

// Euclidean distance of two three-channel byte pixels; only the square root
// rounds.
float colourDistance(const cv::Mat& first, int firstRow, int firstCol, const cv::Mat& second,
                     int secondRow, int secondCol);

// Truncated, scaled matching cost of a distance: min(distance, 30) * 0.87.
inline float truncatedCost(float distance) {
  if (distance > kCostTruncation) distance = kCostTruncation;
  return distance * kCostScale;
}

// New cost volume of the reference's size, for any pixel distance
// distance(reference, r, c, matching, r, c - d): rows, then columns from
// labels - 1 on, then labels; columns 0 .. labels-2 keep 0. Matching must have
// the reference's size.
template <typename PixelDistance>
CostVolume computeCostVolumeWith(const cv::Mat& reference, const cv::Mat& matching,
                                 PixelDistance distance, int labels) {
  CostVolume costs = createPixelArray<float>(reference.rows, reference.cols, labels);
  for (int r = 0; r < costs.rows; ++r) {
    for (int c = labels - 1; c < costs.cols; ++c) {
      float* cost = costs.at(r, c);
      for (int d = 0; d < labels; ++d) {
        cost[d] = truncatedCost(distance(reference, r, c, matching, r, c - d));
      }
    }
  }
  return costs;
}

// New cost volume of the reference's size from the colour distance of the
// prepared images; matching must have the same size.
CostVolume computeCostVolume(const cv::Mat& reference, const cv::Mat& matching,
                             int labels);

}  // namespace kestrel::detail
