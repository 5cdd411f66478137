// Times OpenCV's semi-global matching on a pair, for comparison with the GBP
// solvers: 16 disparities, block size 3. Prints the median wall time of the
// runs and saves the disparity as 16 x label grey levels.
//
// Usage: sgbm_bench LEFT RIGHT OUTPUT [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/stopwatch.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s LEFT RIGHT OUTPUT [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const cv::Mat left = cv::imread(argv[1], cv::IMREAD_COLOR);
  const cv::Mat right = cv::imread(argv[2], cv::IMREAD_COLOR);
  if (left.empty() || right.empty()) {
    std::fprintf(stderr, "%s: cannot read the images\n", argv[0]);
    return 1;
  }
  cv::Ptr<cv::StereoSGBM> sgbm = cv::StereoSGBM::create(0, 16, 3);
  cv::Mat disparity;
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    const kestrel::detail::Stopwatch timer;
    sgbm->compute(left, right, disparity);
    seconds.push_back(timer.seconds());
  }
  std::sort(seconds.begin(), seconds.end());
  // Fixed-point disparity (4 fractional bits) is already 16 x the disparity.
  cv::Mat depth;
  disparity.convertTo(depth, CV_8U, 1.0, 0.0);
  cv::imwrite(argv[3], depth);
  std::printf("sgbm median: %.4f s over %d runs\n", seconds[seconds.size() / 2], runs);
  return 0;
}
