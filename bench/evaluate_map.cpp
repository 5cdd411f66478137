// The figures of a saved disparity map against its ground truth, over every
// evaluated pixel and without the first N - 1 columns (bench/left_strip.h).
//
// Usage: evaluate_map MAP GROUND_TRUTH N [--mask PATH]
// MAP is what the programs' --disparity-output writes: a 16-bit PNG holding
// 256 x the disparity (0 is disparity 0 here, not "unknown") or a PFM, where
// NaN is a pixel without a disparity (the left-right check's), which counts
// as bad. The ground truth is read as the programs read it, at its default
// scale for N.
//
// Output, one line:
//   BAD_PERCENT MEAN_ERROR BAD_PERCENT_WITHOUT_STRIP MEAN_ERROR_WITHOUT_STRIP
#include <cstdio>
#include <cstdlib>
#include <string>

#include <kestrel/stereo.h>
#include <opencv2/imgcodecs.hpp>

#include "apps/accuracy_report.h"
#include "bench/left_strip.h"

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 6 && std::string(argv[4]) == "--mask")) {
    std::fprintf(stderr, "usage: %s MAP GROUND_TRUTH N [--mask PATH]\n", argv[0]);
    return 2;
  }
  const int labelCount = std::atoi(argv[3]);
  const cv::Mat stored = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
  if (stored.empty() || (stored.type() != CV_16UC1 && stored.type() != CV_32FC1)) {
    std::fprintf(stderr, "%s: cannot read %s as a 16-bit or float map\n", argv[0], argv[1]);
    return 1;
  }
  cv::Mat map;
  stored.convertTo(map, CV_32FC1, stored.type() == CV_16UC1 ? 1.0 / 256 : 1.0);
  kestrel::app::AccuracyOptions accuracy;
  accuracy.groundTruthPath = argv[2];
  if (argc == 6) accuracy.maskPath = argv[5];
  kestrel::app::GroundTruth truth;
  std::string error;
  if (!kestrel::app::loadGroundTruth(accuracy, map.size(), labelCount, truth, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  const kestrel::Evaluation all = kestrel::evaluate(map, truth.values, truth.scale, truth.mask);
  const kestrel::Evaluation strip = kestrel::evaluate(
      map, truth.values, truth.scale,
      kestrel::bench::maskWithoutLeftColumns(truth.mask, map.size(), labelCount - 1));
  std::printf("%.2f%% %.3f %.2f%% %.3f\n", all.badPixels, all.meanError, strip.badPixels,
              strip.meanError);
  return 0;
}
