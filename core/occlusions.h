// The left-right check and the filling of the pixels it marks.
//
// The left view's labels L (left pixel (r, c) matches right pixel
// (r, c - L(r, c))) and the right view's labels R in the right image's
// columns (right pixel (r, x) matches left pixel (r, x + R(r, x))) agree at
// left pixel (r, c), d = L(r, c), when
//
//   0 <= c - d  and  |d - R(r, c - d)| <= 1.
//
// Elsewhere the pixel is marked: seen by the left camera only (occluded in
// the right image, or beyond its left edge), or wrongly matched by either
// view. Filling gives a marked pixel the value of the nearest consistent
// pixel on its row to the left (column l) or to the right (column g),
//
//   value(r, c) = value(r, l) if value(r, l) <= value(r, g), else value(r, g)
//
// (the smaller disparity is the farther surface, the one an occluded pixel
// lies on), the side there is when the other has none, and none when the
// row has no consistent pixel. Values are taken from consistent pixels
// only, so the order of the fills does not matter.
#pragma once

#include <kestrel/stereo.h>
#include <opencv2/core.hpp>

namespace kestrel::detail {

// CV_8UC1 of the left labels' size: 1 where the check above holds, 0 where
// the pixel is marked. Both labellings CV_32SC1 of one size.
cv::Mat leftRightConsistency(const cv::Mat& leftLabels, const cv::Mat& rightLabels);

// The disparities of the left view after the check.
struct CheckedDisparities {
  cv::Mat map;     // CV_32FC1: the values given, NaN where a pixel has none
  cv::Mat labels;  // CV_32SC1: the labels given, -1 where a pixel has none
};

// The left view's map (CV_32FC1: its labels, or their sub-pixel
// refinement) and labels (CV_32SC1) after the check: with Mark a marked
// pixel has no disparity; with Fill it takes the value and the label of the
// pixel chosen above (so the comparison is of the map's values). Off
// returns both unchanged (copies). Every image of one size.
CheckedDisparities checkOcclusions(Occlusions mode, const cv::Mat& leftMap,
                                   const cv::Mat& leftLabels, const cv::Mat& consistent);

}  // namespace kestrel::detail
