/*
 * Computes the Intensity cost: the absolute difference of the reference and matching pixels'
 * channel means. It is then truncated and scaled by the shared builder computeCostVolumeWith.
 */
#include "core/intensity_cost.h"

#include <cmath>

#include "core/cost_volume.h"

namespace kestrel::detail {
namespace {
double channelMean(const cv::Mat& image, int row, int col) {
  const uint8_t* pixel = image.ptr<uint8_t>(row) + 3 * col;
  // The sum of the bytes is an int of at most 765, so it is exact. For example, (10, 20, 31) gives
  // 61 / 3.0, about 20.33.
  return static_cast<double>(pixel[0] + pixel[1] + pixel[2]) / 3.0;
}
}  // namespace

float intensityDistance(const cv::Mat& first, int firstRow, int firstCol, const cv::Mat& second,
                        int secondRow, int secondCol) {
  const double difference =
      channelMean(first, firstRow, firstCol) - channelMean(second, secondRow, secondCol);
  // The only rounding to single precision happens here, after the difference is taken in double.
  return static_cast<float>(std::fabs(difference));
}

CostVolume computeIntensityCostVolume(const cv::Mat& reference, const cv::Mat& matching,
                                      int labels) {
  return computeCostVolumeWith(reference, matching, intensityDistance, labels);
}

}  // namespace kestrel::detail
