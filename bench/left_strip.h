// Evaluation without the leftmost columns: where a solver guesses every
// label of the first N - 1 columns (no right pixel for most disparities), a
// figure over the rest of the image tells its matching apart from that guess.
#pragma once

#include <algorithm>

#include <opencv2/core.hpp>

namespace kestrel::bench {

// The evaluation mask (CV_8UC1, 255 = evaluated) of an image of `size`:
// `mask` (every pixel when empty) with its first `columns` columns cleared.
inline cv::Mat maskWithoutLeftColumns(const cv::Mat& mask, cv::Size size, int columns) {
  cv::Mat result = mask.empty() ? cv::Mat(size, CV_8UC1, cv::Scalar(255)) : mask.clone();
  if (columns > 0) result.colRange(0, std::min(columns, size.width)).setTo(0);
  return result;
}

}  // namespace kestrel::bench
