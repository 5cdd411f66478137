// The Intensity matching cost (the canonical solver's own), from the
// intensity of the images as loaded (no colour conversion, no smoothing).
//
// cost(r, c, d) = min(intensityDistance(ref(r, c), match(r, c - d)), 30) * 0.87
// for the N labels d and c >= N - 1; under the system's own border rule
// columns 0 .. N-2 hold 0 for every label (core/matching_costs.h has the
// others).
// Every cost lies in [0, 26.1]. Images are 8-bit with three interleaved channels (CV_8UC3).
#pragma once

#include <opencv2/core.hpp>

#include "core/stereo_types.h"

namespace kestrel::detail {

// |mean(first pixel) - mean(second pixel)|: each mean is the sum of the three
// bytes divided by 3 in double precision; the difference is rounded to single
// precision. The channel order does not matter.
float intensityDistance(const cv::Mat& first, int firstRow, int firstCol, const cv::Mat& second,
                        int secondRow, int secondCol);

// New cost volume of the reference's size (reference = left image, matching =
// right image of the same size).
CostVolume computeIntensityCostVolume(const cv::Mat& reference, const cv::Mat& matching,
                                      int labels);

}  // namespace kestrel::detail
