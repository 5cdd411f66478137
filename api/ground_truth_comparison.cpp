/*
 * Checks a disparity map, its ground truth, an optional mask, the scale and the threshold, then
 * visits each pixel once. It skips pixels outside the mask and pixels whose truth is unknown,
 * counts evaluated, invalid and bad pixels, and sums absolute and squared errors against truth
 * divided by scale. evaluate keeps only the figures, while callers that set keepVerdicts also get
 * a per-pixel verdict map. defaultGroundTruthScale gives the divisor that suits each ground-truth
 * depth.
 */
#include "api/ground_truth_comparison.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "api/disparity_input.h"
#include "core/labelling.h"
#include "core/size_text.h"

namespace kestrel {
namespace detail {
namespace {

std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

void checkGroundTruth(const cv::Mat& groundTruth, const cv::Mat& disparity) {
  if (groundTruth.empty()) throw std::invalid_argument("the ground truth is empty");
  const int type = groundTruth.type();
  if (groundTruth.dims != 2 || (type != CV_8UC1 && type != CV_16UC1 && type != CV_32FC1)) {
    throw std::invalid_argument(
        "the ground truth must be one channel of 8-bit, 16-bit or float values (CV_8UC1, "
        "CV_16UC1 or CV_32FC1), not " +
        cv::typeToString(type));
  }
  // The truth is read with the disparity map's own row and column indices, so the sizes must match
  // exactly.
  if (groundTruth.size() != disparity.size()) {
    throw std::invalid_argument("the ground truth (" +
                                sizeText(groundTruth.cols, groundTruth.rows) +
                                ") and the disparity map (" +
                                sizeText(disparity.cols, disparity.rows) + ") differ in size");
  }
}

void checkMask(const cv::Mat& mask, const cv::Mat& disparity) {
  // An empty mask means every pixel is inside. Only a mask that is given must match the map's type
  // and size.
  if (mask.empty()) return;
  if (mask.dims != 2 || mask.type() != CV_8UC1) {
    throw std::invalid_argument("the mask must be 8-bit with one channel (CV_8UC1), not " +
                                cv::typeToString(mask.type()));
  }
  if (mask.size() != disparity.size()) {
    throw std::invalid_argument("the mask (" + sizeText(mask.cols, mask.rows) +
                                ") and the disparity map (" +
                                sizeText(disparity.cols, disparity.rows) + ") differ in size");
  }
}

}  // namespace

GroundTruthComparison compareWithGroundTruth(const cv::Mat& disparity, const cv::Mat& groundTruth,
                                             double scale, const cv::Mat& mask,
                                             double badThreshold, bool keepVerdicts) {
  checkDisparityMap(disparity);
  checkGroundTruth(groundTruth, disparity);
  checkMask(mask, disparity);
  // The scale divides every truth value below, so it must be positive and finite. A threshold of 0
  // is allowed and marks any nonzero error bad.
  if (!std::isfinite(scale) || scale <= 0) {
    throw std::invalid_argument("the ground-truth scale must be a finite number above 0, not " +
                                numberText(scale));
  }
  if (!std::isfinite(badThreshold) || badThreshold < 0) {
    throw std::invalid_argument(
        "the bad-pixel threshold must be a finite number of 0 or more, not " +
        numberText(badThreshold));
  }

  const cv::Mat values = disparityValues(disparity);
  cv::Mat truth;
  groundTruth.convertTo(truth, CV_64F);  // exact; scaled per pixel below
  GroundTruthComparison comparison;
  // Zeroed so that pixels skipped below keep kNotEvaluated (0).
  if (keepVerdicts) comparison.verdicts = cv::Mat::zeros(disparity.size(), CV_8UC1);
  Evaluation& figures = comparison.figures;
  double errorSum = 0;
  double squareSum = 0;
  for (int r = 0; r < values.rows; ++r) {
    const double* d = values.ptr<double>(r);
    const double* t = truth.ptr<double>(r);
    const uint8_t* inside = mask.empty() ? nullptr : mask.ptr<uint8_t>(r);
    uint8_t* verdict = keepVerdicts ? comparison.verdicts.ptr<uint8_t>(r) : nullptr;
    for (int c = 0; c < values.cols; ++c) {
      // Only the value 255 counts as inside. Any other value, 1 to 254 included, skips the pixel.
      if (inside != nullptr && inside[c] != 255) continue;
      if (t[c] == 0 || !std::isfinite(t[c])) continue;  // unknown
      ++figures.evaluated;
      bool bad = true;
      // A non-finite disparity is counted as evaluated, invalid and bad, but adds no error. For
      // example, d = 10.5 against a truth of 2752 at scale 256 gives 10.75, an error of 0.25,
      // which is good at threshold 1.
      if (std::isfinite(d[c])) {
        const double error = std::abs(d[c] - t[c] / scale);
        errorSum += error;
        squareSum += error * error;
        bad = error > badThreshold;
      } else {
        ++figures.invalid;
      }
      figures.bad += bad;
      if (verdict != nullptr) verdict[c] = bad ? kBad : kGood;
    }
  }
  // badPixels is a percentage of all evaluated pixels, while the errors are averaged over measured
  // ones only. For example, 200 evaluated, 10 invalid and 30 bad give 15% bad and means over 190.
  // With none evaluated or measured, the figures keep their initial values.
  const std::int64_t measured = figures.evaluated - figures.invalid;
  if (figures.evaluated > 0) {
    figures.badPixels = 100.0 * static_cast<double>(figures.bad) /
                        static_cast<double>(figures.evaluated);
  }
  if (measured > 0) {
    figures.meanError = errorSum / static_cast<double>(measured);
    figures.rmsError = std::sqrt(squareSum / static_cast<double>(measured));
  }
  return comparison;
}

}  // namespace detail

Evaluation evaluate(const cv::Mat& disparity, const cv::Mat& groundTruth, double scale,
                    const cv::Mat& mask, double badThreshold) {
  return detail::compareWithGroundTruth(disparity, groundTruth, scale, mask, badThreshold, false)
      .figures;
}

// 8-bit truths scale like the depth image, in grey levels per disparity. 16-bit truths use 256 per
// pixel, as disparityForSaving writes PNGs. Float truths are already in pixels.
double defaultGroundTruthScale(int depth, int disparities) {
  detail::checkDisparities(disparities);
  switch (depth) {
    case CV_8U:
      return static_cast<double>(detail::depthScaleOf(disparities));  // as the depth image
    case CV_16U:
      return 256.0;
    case CV_32F:
      return 1.0;
    default:
      // A depth outside OpenCV's range is named by its number, because depthToString is given only
      // valid depths.
      throw std::invalid_argument(
          "a ground truth holds 8-bit, 16-bit or float values (CV_8U, CV_16U or CV_32F), not " +
          (depth >= 0 && depth < CV_DEPTH_MAX ? cv::depthToString(depth)
                                              : "depth " + std::to_string(depth)));
  }
}

}  // namespace kestrel
