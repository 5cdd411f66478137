/*
 * Checks the accuracy-report options, loads a ground truth and optional mask sized like the left
 * image, prints the bad-pixel figures of a result against them, and makes the disparity, colour
 * and error pictures. The GroundTruth filled by loadGroundTruth is what reportAccuracy and
 * encodeAccuracyOutputs read; an empty one means no report. prepareAccuracyOutputs fills the
 * AccuracyTargets that encodeAccuracyOutputs then encodes into, so it must run first. Every output
 * and the evaluation read the same map, chosen by reportedMap.
 */
#include "apps/accuracy_report.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "apps/atomic_save.h"
#include "apps/image_loading.h"
#include "apps/number_arguments.h"

namespace kestrel::app {
namespace {

// The colour formats the two pictures may be saved in.
const char* const kPictureExtensions[] = {".png", ".bmp", ".tif", ".tiff", ".ppm",
                                          ".webp", ".jpg", ".jpeg"};
// The text of error messages: .tiff and .jpeg are accepted by the list above but not named here.
constexpr const char* kPictureFormats = ".png, .bmp, .tif, .ppm, .webp or .jpg";

// "384x288", as the library writes a size.
std::string sizeText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// An extension outside the list is refused even if OpenCV could write it, and one in the list is
// refused when this OpenCV build has no writer for the path.
bool isPicturePath(const std::string& path) {
  const std::string extension = formatOf(path);
  for (const char* allowed : kPictureExtensions) {
    if (extension == allowed) return cv::haveImageWriter(path);
  }
  return false;
}

// Reads the ground truth or the mask (`what`) at path, undecoded, and
// refuses a size other than the left image's, imageSize, from the file's
// header before any pixel is decoded (from the decoded image for a format
// whose header declares none we read). OpenCV's flags: as stored.
bool loadReportImage(const std::string& what, const std::string& path, cv::Size imageSize,
                     cv::Mat& image, std::string& error) {
  // Sets the error and returns false, so each size mismatch below can be returned directly.
  const auto differ = [&](const std::string& size) {
    error = "the " + what + " " + path + " (" + size + ") and the left image (" +
            sizeText(imageSize) + ") differ in size";
    return false;
  };
  ImageFile file;
  std::string reason;
  if (!readImageFile(path, file, reason)) {
    error = "cannot read the " + what + " " + path + ": " + reason;
    return false;
  }
  // Comparing the declared size before decoding means a file of the wrong size is refused without
  // decoding any of its pixels.
  if (file.sizeDeclared &&
      (file.size.width != static_cast<std::uint64_t>(imageSize.width) ||
       file.size.height != static_cast<std::uint64_t>(imageSize.height))) {
    return differ(std::to_string(file.size.width) + "x" + std::to_string(file.size.height));
  }
  if (!decodeImageFile(file, cv::IMREAD_UNCHANGED, image, reason)) {
    error = "cannot read the " + what + " " + path + ": " + reason;
    return false;
  }
  // The second check catches a format that declared no size in its header, once it is decoded.
  if (image.size() != imageSize) return differ(sizeText(image.size()));
  return true;
}

}  // namespace

// The float sub-pixel map when the run made one, else the integer disparity map.
const cv::Mat& reportedMap(const Result& result) {
  return result.subpixel.empty() ? result.disparity : result.subpixel;
}

// Any option other than --gt-scale is taken as --bad-threshold; a threshold of 0 is accepted, a
// scale of 0 is not.
bool parseAccuracyNumber(const std::string& option, const std::string& text,
                         AccuracyOptions& options, std::string& error) {
  double value = 0;
  const bool number = parseFiniteNumber(text, value);
  // Because a given scale is always above 0, a scale of 0 in the options later means none was
  // given.
  if (option == "--gt-scale") {
    if (!number || value <= 0) {
      error = "option " + quoted(option) + " takes a number above 0, not " + quoted(text);
      return false;
    }
    options.groundTruthScale = value;
  } else {
    if (!number || value < 0) {
      error = "option " + quoted(option) + " takes a number of 0 or more, not " + quoted(text);
      return false;
    }
    options.badThreshold = value;
    options.badThresholdGiven = true;
  }
  return true;
}

bool checkAccuracyOptions(const AccuracyOptions& options, std::string& error) {
  if (options.groundTruthPath.empty()) {
    // A scale of 0 means --gt-scale was never given, since parsing refuses 0.
    const bool scale = options.groundTruthScale != 0, mask = !options.maskPath.empty();
    const bool threshold = options.badThresholdGiven;
    const bool picture = !options.errorOutputPath.empty();
    if (scale || mask || threshold || picture) {
      // When several are given without a ground truth, the first of --error-output, --gt-scale,
      // --mask, --bad-threshold is named.
      error = std::string("option ") +
              (picture ? "--error-output" : scale ? "--gt-scale" : mask ? "--mask"
                                                                        : "--bad-threshold") +
              " needs --ground-truth";
      return false;
    }
  }
  if (!options.disparityOutputPath.empty()) {
    const std::string extension = formatOf(options.disparityOutputPath);
    if (extension != ".png" && extension != ".pfm") {
      error = "option --disparity-output takes a .png (16-bit) or .pfm path, not " +
              options.disparityOutputPath;
      return false;
    }
  }
  // The colour and error pictures share one rule, so they are checked in one loop.
  const std::pair<const char*, const std::string*> pictures[] = {
      {"--color-output", &options.colorOutputPath}, {"--error-output", &options.errorOutputPath}};
  for (const auto& [option, path] : pictures) {
    if (!path->empty() && !isPicturePath(*path)) {
      error = std::string("option ") + option + " takes a " + kPictureFormats + " path, not " +
              *path;
      return false;
    }
  }
  return true;
}

bool loadGroundTruth(const AccuracyOptions& options, cv::Size imageSize, int labelCount,
                     GroundTruth& truth, std::string& error) {
  // Reset first, so an empty path leaves an empty GroundTruth, which reportAccuracy takes as
  // nothing to evaluate.
  truth = GroundTruth();
  if (options.groundTruthPath.empty()) return true;
  cv::Mat values;
  if (!loadReportImage("ground truth", options.groundTruthPath, imageSize, values, error)) {
    return false;
  }
  const int depth = values.depth();
  if (depth != CV_8U && depth != CV_16U && depth != CV_32F) {
    error = "the ground truth " + options.groundTruthPath +
            " must hold 8-bit, 16-bit or float values, not " + cv::depthToString(depth);
    return false;
  }
  if (values.channels() == 3 || values.channels() == 4) {
    // The red channel, the first of a colour PFM or PNG (OpenCV decodes to
    // blue, green, red): a weighted grey would change the values
    // (6 becomes 6.0000005).
    cv::Mat red;
    cv::extractChannel(values, red, 2);
    values = red;
  } else if (values.channels() != 1) {
    error = "the ground truth " + options.groundTruthPath + " has " +
            std::to_string(values.channels()) + " channels; it must be grey";
    return false;
  }
  if (!options.maskPath.empty()) {
    cv::Mat mask;
    if (!loadReportImage("mask", options.maskPath, imageSize, mask, error)) return false;
    cv::Mat grey;
    // Three channels are read as BGR and four as BGRA; any other count is kept as it is and judged
    // by depth alone.
    if (mask.channels() == 3 || mask.channels() == 4) {
      cv::cvtColor(mask, grey, mask.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    } else {
      grey = mask;
    }
    if (grey.depth() != CV_8U && grey.depth() != CV_16U) {
      error = "the mask " + options.maskPath + " must hold 8-bit or 16-bit values, not " +
              cv::depthToString(grey.depth());
      return false;
    }
    // Evaluated where the mask holds its largest value, if that is above 0:
    // 255 in Middlebury's masks (disc.png marks the pixels it leaves out
    // with 128), 1 in a mask of 0s and 1s, 65535 in a 16-bit one.
    double largest = 0;
    cv::minMaxLoc(grey, nullptr, &largest);
    if (largest > 0) {
      cv::compare(grey, largest, truth.mask, cv::CMP_EQ);
    } else {
      // A mask that is 0 everywhere evaluates no pixel, and reportAccuracy then warns that the
      // mask is 0 everywhere.
      truth.mask = cv::Mat::zeros(grey.size(), CV_8UC1);
    }
  }
  truth.values = values;
  // Without --gt-scale the scale is chosen from the stored depth and the number of labels.
  truth.scale = options.groundTruthScale != 0
                    ? options.groundTruthScale
                    : defaultGroundTruthScale(values.depth(), labelCount);
  return true;
}

std::string badPixelLine(const Evaluation& evaluation) {
  // snprintf cuts the line to fit 160 bytes rather than overflowing it.
  char line[160];
  std::snprintf(line, sizeof line, "bad pixels: %.2f%% (%lld of %lld), mean error: %.3f, rms: %.3f",
                evaluation.badPixels, static_cast<long long>(evaluation.bad),
                static_cast<long long>(evaluation.evaluated), evaluation.meanError,
                evaluation.rmsError);
  return line;
}

bool reportAccuracy(const AccuracyOptions& options, const Result& result,
                    const GroundTruth& truth, const char* programName, std::ostream& out,
                    std::ostream& warnings, std::string& error) {
  // No ground truth was loaded: nothing to report, and not an error.
  if (truth.values.empty()) return true;
  Evaluation evaluation;
  try {
    evaluation =
        evaluate(reportedMap(result), truth.values, truth.scale, truth.mask, options.badThreshold);
  } catch (const std::exception& e) {
    error = std::string("cannot evaluate the result: ") + e.what();
    return false;
  }
  // Flushed so the figures appear before any warning written to the other stream.
  out << badPixelLine(evaluation) << "\n" << std::flush;
  // Tells the two causes apart: a mask that selects nothing, or a ground truth of 0 (unknown) at
  // every pixel, or at every pixel inside the mask.
  if (evaluation.evaluated == 0) {
    warnings << programName << ": no pixel was evaluated: "
             << (!truth.mask.empty() && cv::countNonZero(truth.mask) == 0
                     ? "the mask is 0 everywhere"
                     : std::string("the ground truth is unknown (0) everywhere") +
                           (truth.mask.empty() ? "" : " inside the mask"))
             << "\n";
  }
  return true;
}

bool prepareAccuracyOutputs(const AccuracyOptions& options, cv::Size imageSize, int labelCount,
                            AccuracyTargets& targets, std::string& error) {
  // References into the options and targets, so each loop pass writes the caller's target.
  const struct {
    const std::string& path;
    OutputTarget& target;
    const char* what;
    cv::Size size;
  } outputs[] = {
      {options.disparityOutputPath, targets.disparity, "disparity map", imageSize},
      {options.colorOutputPath, targets.color, "colour picture",
       options.colorOutputPath.empty() ? imageSize : colorizedSize(imageSize, labelCount)},
      {options.errorOutputPath, targets.error, "error picture", imageSize},
  };
  for (const auto& output : outputs) {
    if (output.path.empty()) continue;
    // Stops at the first output that fails; targets already prepared stay as they are.
    if (!checkOutputSize(output.path, output.what, output.size, error) ||
        !prepareOutputTarget(output.path, output.target, error)) {
      return false;
    }
  }
  return true;
}

bool encodeAccuracyOutputs(const AccuracyOptions& options, const AccuracyTargets& targets,
                           const Result& result, int labelCount, const GroundTruth& truth,
                           std::vector<EncodedImage>& encoded, std::string& error) {
  struct Output {
    const std::string& path;
    const OutputTarget& target;
    // Captureless lambdas convert to this plain function pointer, giving each output its own way
    // of making its image.
    cv::Mat (*make)(const AccuracyOptions&, const Result&, int, const GroundTruth&);
  };
  const Output outputs[] = {
      {options.disparityOutputPath, targets.disparity,
       [](const AccuracyOptions& o, const Result& r, int, const GroundTruth&) {
         // The extension (.png or .pfm, as checked earlier) decides how the map is turned into a
         // savable image.
         return disparityForSaving(reportedMap(r), extensionOf(o.disparityOutputPath));
       }},
      {options.colorOutputPath, targets.color,
       [](const AccuracyOptions&, const Result& r, int labels, const GroundTruth&) {
         return colorizeDisparity(reportedMap(r), labels);
       }},
      {options.errorOutputPath, targets.error,
       [](const AccuracyOptions& o, const Result& r, int labels, const GroundTruth& t) {
         return errorPicture(reportedMap(r), labels, t.values, t.scale, t.mask, o.badThreshold);
       }},
  };
  for (const Output& output : outputs) {
    if (output.path.empty()) continue;
    cv::Mat image;
    try {
      // A failure in making one image is turned into the error message naming that output's path,
      // and no later output is made.
      image = output.make(options, result, labelCount, truth);
    } catch (const std::exception& e) {
      error = "cannot make " + output.path + ": " + e.what();
      return false;
    }
    // Appended in the order disparity, colour, error for the outputs given; the vector is not
    // cleared first.
    encoded.emplace_back();
    if (!encodeImage(image, output.target, encoded.back(), error)) return false;
  }
  return true;
}

}  // namespace kestrel::app
