// What the programs report and save beyond the depth image: the accuracy of
// the result against a ground truth (one console line, an error picture),
// the disparity map without loss and the map in colour.
//
//   --ground-truth PATH   8-bit or 16-bit image, or PFM; 0 (PFM: also
//                         non-finite) = unknown
//   --gt-scale S          disparity = value / S; default by the file's depth
//                         (kestrel::defaultGroundTruthScale)
//   --mask PATH           evaluate where this image holds its largest value
//                         (255 in Middlebury's masks), if that is above 0
//   --bad-threshold X     a pixel is bad beyond X pixels (default 1)
//   --disparity-output P  .png (16-bit, 256 x d) or .pfm (float)
//   --color-output P      the map through TURBO with a colour bar
//   --error-output P      the error picture; needs --ground-truth
//
// Figures, the map and the pictures are of Result::subpixel when the run
// made one (--subpixel, --occlusions), of the labels otherwise.
//
// The console line, after the program's last line:
//   bad pixels: 4.88% (4167 of 85438), mean error: 0.412, rms: 1.276
// (percentage with two decimals, errors in pixels with three).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <kestrel/stereo.h>
#include <opencv2/core.hpp>

#include "apps/atomic_save.h"
#include "apps/output_target.h"

namespace kestrel::app {

struct AccuracyOptions {
  std::string groundTruthPath;  // empty: no evaluation
  double groundTruthScale = 0;  // 0: the default for the file's depth
  std::string maskPath;         // empty: every pixel with a known true disparity
  double badThreshold = 1.0;
  bool badThresholdGiven = false;
  std::string disparityOutputPath;
  std::string colorOutputPath;
  std::string errorOutputPath;
};

// Parses the value of --gt-scale or --bad-threshold into options; returns
// false with a one-line reason naming the range when it is out of range.
bool parseAccuracyNumber(const std::string& option, const std::string& text,
                         AccuracyOptions& options, std::string& error);

// Checks the options together, once all are parsed: the ones that need
// --ground-truth, and the outputs' extensions. False with a one-line reason
// (a bad command line).
bool checkAccuracyOptions(const AccuracyOptions& options, std::string& error);

// The ground truth and mask, loaded and checked against the left image's
// size before the solve.
struct GroundTruth {
  cv::Mat values;  // CV_8UC1, CV_16UC1 or CV_32FC1; empty: none asked for
  cv::Mat mask;    // CV_8UC1, 255 where evaluated, or empty
  double scale = 1;
};

// Loads what options name, each file's size checked against imageSize from
// its header first. A colour ground truth gives its red channel (a colour
// PFM's first); a colour mask is turned grey. A file that cannot be read, a
// ground truth that is not 8-bit, 16-bit or float, a mask that is not 8-bit
// or 16-bit, or a size other than imageSize gives false with a one-line
// reason (an input error).
bool loadGroundTruth(const AccuracyOptions& options, cv::Size imageSize, int labelCount,
                     GroundTruth& truth, std::string& error);

// "bad pixels: P% (B of N), mean error: E, rms: R"
std::string badPixelLine(const Evaluation& evaluation);

// The map a run's figures and outputs are of: the sub-pixel map when the
// run made one (sub-pixel disparities or the left-right check: NaN where a
// pixel has no disparity, which counts as bad), else the labels.
const cv::Mat& reportedMap(const Result& result);

// With a ground truth, evaluates the result and prints its bad-pixel line
// to out (and a note, after "<programName>: ", to warnings when no pixel
// could be evaluated); without one, nothing. False with a one-line reason
// when the evaluation fails.
bool reportAccuracy(const AccuracyOptions& options, const Result& result,
                    const GroundTruth& truth, const char* programName, std::ostream& out,
                    std::ostream& warnings, std::string& error);

// Where the outputs the options name go, checked before the solve.
struct AccuracyTargets {
  OutputTarget disparity;
  OutputTarget color;
  OutputTarget error;
};

// Checks every output the options name as prepareOutputTarget does, and
// that its format takes the picture's size (checkOutputSize): the left
// image's, imageSize, for the disparity map and the error picture, with the
// colour bar's rows added for the colour picture. False with a one-line
// reason ("cannot write PATH: ...") on the first that fails.
bool prepareAccuracyOutputs(const AccuracyOptions& options, cv::Size imageSize, int labelCount,
                            AccuracyTargets& targets, std::string& error);

// Makes and encodes the outputs the options name from a run's result,
// appending them to encoded in the order disparity, colour, error (nothing
// is written). False with a one-line reason on the first that fails.
bool encodeAccuracyOutputs(const AccuracyOptions& options, const AccuracyTargets& targets,
                           const Result& result, int labelCount, const GroundTruth& truth,
                           std::vector<EncodedImage>& encoded, std::string& error);

}  // namespace kestrel::app
