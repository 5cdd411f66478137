// The Lab matching cost (the hierarchical solver's own) with the image
// preparation that precedes it, and the cost volume of any pixel cost as its
// definition reads (the reference path of every matching cost,
// core/matching_costs.h).
//
// Images are 8-bit, three interleaved channels (CV_8UC3). As loaded they hold
// blue, green, red. The Lab cost of label d at reference pixel (r, c) is
//     min(colourDistance(ref(r, c), match(r, c - d)), kCostTruncation) * kCostScale
// for the N labels d = 0 .. N-1 and c >= N - 1; under the system's own border
// rule columns 0 .. N-2 hold 0 for every label (not every disparity has a
// partner there). Every cost lies in [0, 26.1].
#pragma once

#include <kestrel/stereo.h>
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

// New cost volume of rows x cols pixels and N = labels labels, as the
// definitions read, for a pixel cost pairCost(r, c, m) of left pixel (r, c)
// and right pixel (r, m), 0 <= m <= c, and a border rule:
//   Zero   columns 0 .. N-2 keep 0 for every label;
//   Clamp  label d costs pairCost(r, c, max(c - d, 0));
//   Cap    label d costs pairCost(r, c, c - d) where c - d >= 0, else cap.
// Rows, then columns, then labels, one after the other on the calling thread.
template <typename PairCost>
CostVolume referenceCostVolume(int rows, int cols, int labels, LeftBorder border, float cap,
                               PairCost pairCost) {
  CostVolume costs = createPixelArray<float>(rows, cols, labels);
  const int firstColumn = border == LeftBorder::Zero ? labels - 1 : 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = firstColumn; c < cols; ++c) {
      float* cost = costs.at(r, c);
      for (int d = 0; d < labels; ++d) {
        const int match = c - d;
        if (match >= 0) {
          cost[d] = pairCost(r, c, match);
        } else {
          cost[d] = border == LeftBorder::Clamp ? pairCost(r, c, 0) : cap;
        }
      }
    }
  }
  return costs;
}

// New cost volume of the reference's size, for any pixel distance
// distance(reference, r, c, matching, r, c - d) truncated and scaled as
// above, under the system's own border rule (columns 0 .. labels-2 keep 0).
// Matching must have the reference's size.
template <typename PixelDistance>
CostVolume computeCostVolumeWith(const cv::Mat& reference, const cv::Mat& matching,
                                 PixelDistance distance, int labels) {
  return referenceCostVolume(reference.rows, reference.cols, labels, LeftBorder::Zero, 0.0f,
                             [&](int r, int c, int match) {
                               return truncatedCost(distance(reference, r, c, matching, r, match));
                             });
}

// New cost volume of the reference's size from the colour distance of the
// prepared images; matching must have the same size.
CostVolume computeCostVolume(const cv::Mat& reference, const cv::Mat& matching,
                             int labels);

}  // namespace kestrel::detail
