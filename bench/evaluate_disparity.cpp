// Bad-pixel rate of a depth image against a ground truth.
//
// Both images hold 16 x the disparity per pixel (8-bit grey). A pixel is
// evaluated where the mask is 255; it is bad when its disparity differs from
// the true one by more than 1. Prints the rate in percent and the count.
//
// Usage: evaluate_disparity RESULT GROUNDTRUTH MASK
#include <cstdio>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s RESULT GROUNDTRUTH MASK\n", argv[0]);
    return 2;
  }
  const cv::Mat result = cv::imread(argv[1], cv::IMREAD_GRAYSCALE);
  const cv::Mat truth = cv::imread(argv[2], cv::IMREAD_GRAYSCALE);
  const cv::Mat mask = cv::imread(argv[3], cv::IMREAD_GRAYSCALE);
  if (result.empty() || truth.empty() || mask.empty()) {
    std::fprintf(stderr, "%s: cannot read the images\n", argv[0]);
    return 1;
  }
  if (result.size() != truth.size() || mask.size() != truth.size()) {
    std::fprintf(stderr, "%s: the images differ in size\n", argv[0]);
    return 1;
  }
  long evaluated = 0;
  long bad = 0;
  for (int r = 0; r < truth.rows; ++r) {
    for (int c = 0; c < truth.cols; ++c) {
      if (mask.at<uint8_t>(r, c) != 255) continue;
      ++evaluated;
      const double difference = std::abs(result.at<uint8_t>(r, c) - truth.at<uint8_t>(r, c)) / 16.0;
      if (difference > 1.0) ++bad;
    }
  }
  std::printf("bad pixels: %.2f%% (%ld of %ld)\n", evaluated ? 100.0 * bad / evaluated : 0.0, bad,
              evaluated);
  return 0;
}
