// kestrel::disparityForSaving: a disparity map as a lossless 16-bit PNG
// (KITTI) or PFM (Middlebury) image.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <kestrel/stereo.h>

#include "api/disparity_input.h"

namespace kestrel {

cv::Mat disparityForSaving(const cv::Mat& disparity, const std::string& extension) {
  std::string lower = extension;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower != ".png" && lower != ".pfm") {
    throw std::invalid_argument(
        "a disparity map is saved without loss as .png (16-bit, 256 x disparity) or .pfm "
        "(float), not as \"" +
        extension + "\"");
  }
  detail::checkDisparityMap(disparity);
  const cv::Mat values = detail::disparityValues(disparity);
  const bool png = lower == ".png";
  cv::Mat saved(disparity.size(), png ? CV_16UC1 : CV_32FC1);
  for (int r = 0; r < values.rows; ++r) {
    const double* d = values.ptr<double>(r);
    if (png) {
      uint16_t* out = saved.ptr<uint16_t>(r);
      for (int c = 0; c < values.cols; ++c) {
        // Clamped in double first: saturate_cast rounds through an int,
        // which 256 d overflows from d = 2^23 on.
        out[c] = std::isfinite(d[c]) && d[c] > 0
                     ? cv::saturate_cast<uint16_t>(std::min(d[c] * 256.0, 65535.0))
                     : 0;
      }
    } else {
      float* out = saved.ptr<float>(r);
      for (int c = 0; c < values.cols; ++c) {
        out[c] = std::isfinite(d[c]) ? static_cast<float>(d[c])
                                     : std::numeric_limits<float>::quiet_NaN();
      }
    }
  }
  return saved;
}

}  // namespace kestrel
