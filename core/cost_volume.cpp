#include "core/cost_volume.h"

#include <cmath>
#include <mutex>

#include <opencv2/imgproc.hpp>

namespace kestrel::detail {

cv::Mat convertToLab(const cv::Mat& image) {
  // OpenCV builds its Lab tables on the process's first conversion, without
  // a guard: two threads converting at once for the first time (the two
  // views of the left-right check) race, and one set of tables leaks. One
  // conversion of a single pixel, once per process, builds them first.
  static std::once_flag labTables;
  std::call_once(labTables, [&image] {
    cv::Mat lab;
    cv::cvtColor(cv::Mat(1, 1, image.type(), cv::Scalar::all(0)), lab, cv::COLOR_RGB2Lab);
  });
  cv::Mat lab;
  cv::cvtColor(image, lab, cv::COLOR_RGB2Lab);
  return lab;
}

void smoothGaussian3x3(cv::Mat& image) {
  cv::GaussianBlur(image, image, cv::Size(3, 3), 0.7, 0.0, cv::BORDER_REPLICATE);
}

float colourDistance(const cv::Mat& first, int firstRow, int firstCol, const cv::Mat& second,
                     int secondRow, int secondCol) {
  const uint8_t* p = first.ptr<uint8_t>(firstRow) + 3 * firstCol;
  const uint8_t* q = second.ptr<uint8_t>(secondRow) + 3 * secondCol;
  float sum = 0.0f;  // whole numbers up to 3 * 255^2: exact
  for (int ch = 0; ch < 3; ++ch) {
    const float diff = static_cast<float>(p[ch]) - static_cast<float>(q[ch]);
    sum += diff * diff;
  }
  return std::sqrt(sum);
}

CostVolume computeCostVolume(const cv::Mat& reference, const cv::Mat& matching, int labels) {
  return computeCostVolumeWith(reference, matching, colourDistance, labels);
}

}  // namespace kestrel::detail
