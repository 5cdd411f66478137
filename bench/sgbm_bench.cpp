// OpenCV's semi-global matching on a pair, for comparison with the GBP
// solvers, set up as OpenCV's documentation recommends: P1 = 8 x 3 x
// blockSize^2 and P2 = 32 x 3 x blockSize^2 (three channels), numDisparities
// = N, every other parameter at its default. It runs both modes (MODE_SGBM,
// five directions, and MODE_HH, eight) with block sizes 3 and 5, and prints
// per configuration the median wall time of the runs and, with a ground
// truth, the figures of kestrel::evaluate.
//
// SGBM marks pixels it gives no disparity ("invalid": minDisparity - 1,
// e.g. the N - 1 leftmost columns and pixels failing its left-right check).
// They enter the evaluation as pixels without a disparity (NaN in a CV_32FC1
// map): bad at any threshold, as if infinitely far off, and left out of the
// mean and rms errors. Valid disparities keep SGBM's 1/16 pixel.
//
// Usage: sgbm_bench LEFT RIGHT N [--ground-truth PATH [--gt-scale S] [--mask PATH]]
//                   [--runs R] [--pictures PREFIX] [--without-strip]
// N is a multiple of 16 (SGBM's own rule). --pictures saves each
// configuration's map through kestrel::colorizeDisparity as
// PREFIX<mode>_<block>.png. The ground truth is read as stored (a colour
// file turned grey), with kestrel::defaultGroundTruthScale for N unless
// --gt-scale gives another.
//
// Output, one line per configuration:
//   MODE BLOCK MEDIAN_SECONDS BAD_PERCENT BAD EVALUATED INVALID MEAN_ERROR RMS_ERROR
// (the figures "-" without a ground truth); --without-strip appends
//   BAD_PERCENT MEAN_ERROR
// without the first N - 1 columns (bench/left_strip.h).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <kestrel/stereo.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "left_strip.h"

namespace {

// SGBM's fixed-point map (16 x the disparity, CV_16SC1) in pixels; its
// invalid value (below minDisparity = 0) becomes NaN.
cv::Mat disparityInPixels(const cv::Mat& fixedPoint) {
  cv::Mat pixels(fixedPoint.size(), CV_32FC1);
  for (int r = 0; r < fixedPoint.rows; ++r) {
    const int16_t* in = fixedPoint.ptr<int16_t>(r);
    float* out = pixels.ptr<float>(r);
    for (int c = 0; c < fixedPoint.cols; ++c) {
      out[c] = in[c] < 0 ? std::numeric_limits<float>::quiet_NaN() : in[c] / 16.0f;
    }
  }
  return pixels;
}

int usage(const char* name) {
  std::fprintf(stderr,
               "usage: %s LEFT RIGHT N [--ground-truth PATH [--gt-scale S] [--mask PATH]] "
               "[--runs R] [--pictures PREFIX] [--without-strip]\n",
               name);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage(argv[0]);
  const int labelCount = std::atoi(argv[3]);
  if (labelCount < 16 || labelCount > 256 || labelCount % 16 != 0) {
    std::fprintf(stderr, "%s: N must be a multiple of 16 from 16 to 256, not %s\n", argv[0],
                 argv[3]);
    return 2;
  }
  std::string truthPath, maskPath;
  double scale = 0;  // 0: the default for the file's depth
  int runs = 5;
  std::string picturePrefix;
  bool withoutStrip = false;
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--without-strip") {
      withoutStrip = true;
      continue;
    }
    if (i + 1 >= argc) return usage(argv[0]);
    const std::string value = argv[++i];
    if (option == "--ground-truth") {
      truthPath = value;
    } else if (option == "--mask") {
      maskPath = value;
    } else if (option == "--gt-scale") {
      scale = std::strtod(value.c_str(), nullptr);
      if (!std::isfinite(scale) || scale <= 0) {
        std::fprintf(stderr, "%s: --gt-scale takes a number above 0, not %s\n", argv[0],
                     value.c_str());
        return 2;
      }
    } else if (option == "--runs") {
      runs = std::max(1, std::atoi(value.c_str()));
    } else if (option == "--pictures") {
      picturePrefix = value;
    } else {
      return usage(argv[0]);
    }
  }
  const cv::Mat left = cv::imread(argv[1], cv::IMREAD_COLOR);
  const cv::Mat right = cv::imread(argv[2], cv::IMREAD_COLOR);
  if (left.empty() || right.empty()) {
    std::fprintf(stderr, "%s: cannot read the images\n", argv[0]);
    return 1;
  }
  cv::Mat truth, mask;
  if (!truthPath.empty()) {
    truth = cv::imread(truthPath, cv::IMREAD_UNCHANGED);
    if (!truth.empty() && truth.channels() > 1) {
      cv::cvtColor(truth, truth, truth.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    }
    if (!maskPath.empty()) mask = cv::imread(maskPath, cv::IMREAD_GRAYSCALE);
    if (truth.empty() || (!maskPath.empty() && mask.empty())) {
      std::fprintf(stderr, "%s: cannot read the ground truth or the mask\n", argv[0]);
      return 1;
    }
    if (scale == 0) scale = kestrel::defaultGroundTruthScale(truth.depth(), labelCount);
  }

  const struct {
    const char* name;
    int mode;
  } modes[] = {{"SGBM", cv::StereoSGBM::MODE_SGBM}, {"HH", cv::StereoSGBM::MODE_HH}};
  for (const auto& mode : modes) {
    for (const int block : {3, 5}) {
      const int channels = 3;
      cv::Ptr<cv::StereoSGBM> sgbm =
          cv::StereoSGBM::create(0, labelCount, block, 8 * channels * block * block,
                                 32 * channels * block * block);
      sgbm->setMode(mode.mode);
      cv::Mat fixedPoint;
      std::vector<double> seconds;
      for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        sgbm->compute(left, right, fixedPoint);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
      std::sort(seconds.begin(), seconds.end());
      const cv::Mat disparity = disparityInPixels(fixedPoint);
      std::printf("%s %d %.4f", mode.name, block, seconds[seconds.size() / 2]);
      if (truth.empty()) {
        std::printf(" - - - - - -\n");
      } else {
        const kestrel::Evaluation e = kestrel::evaluate(disparity, truth, scale, mask);
        std::printf(" %.2f%% %lld %lld %lld %.3f %.3f", e.badPixels,
                    static_cast<long long>(e.bad), static_cast<long long>(e.evaluated),
                    static_cast<long long>(e.invalid), e.meanError, e.rmsError);
        if (withoutStrip) {
          const kestrel::Evaluation s = kestrel::evaluate(
              disparity, truth, scale,
              kestrel::bench::maskWithoutLeftColumns(mask, disparity.size(), labelCount - 1));
          std::printf(" %.2f%% %.3f", s.badPixels, s.meanError);
        }
        std::printf("\n");
      }
      if (!picturePrefix.empty()) {
        const std::string path =
            picturePrefix + mode.name + "_" + std::to_string(block) + ".png";
        if (!cv::imwrite(path, kestrel::colorizeDisparity(disparity, labelCount))) {
          std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
          return 1;
        }
      }
    }
  }
  return 0;
}
