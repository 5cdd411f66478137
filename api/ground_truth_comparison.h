// A disparity map compared with its ground truth pixel by pixel: what
// kestrel::evaluate sums up and kestrel::errorPicture shows.
#pragma once

#include <cstdint>

#include <kestrel/stereo.h>
#include <opencv2/core.hpp>

namespace kestrel::detail {

// What became of one pixel.
enum PixelVerdict : uint8_t {
  kNotEvaluated = 0,  // outside the mask or true disparity unknown
  kGood = 1,          // evaluated, within the threshold
  kBad = 2,           // evaluated, beyond the threshold or without a disparity
};

struct GroundTruthComparison {
  Evaluation figures;
  cv::Mat verdicts;  // CV_8UC1 PixelVerdict per pixel, when asked for
};

// Checks the arguments as kestrel::evaluate documents (std::invalid_argument)
// and compares; fills verdicts only when keepVerdicts is set.
GroundTruthComparison compareWithGroundTruth(const cv::Mat& disparity, const cv::Mat& groundTruth,
                                             double scale, const cv::Mat& mask,
                                             double badThreshold, bool keepVerdicts);

}  // namespace kestrel::detail
