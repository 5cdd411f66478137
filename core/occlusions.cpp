#include "core/occlusions.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace kestrel::detail {

cv::Mat leftRightConsistency(const cv::Mat& leftLabels, const cv::Mat& rightLabels) {
  assert(leftLabels.type() == CV_32SC1 && rightLabels.type() == CV_32SC1);
  assert(leftLabels.size() == rightLabels.size());
  cv::Mat consistent(leftLabels.size(), CV_8UC1);
  for (int r = 0; r < leftLabels.rows; ++r) {
    const int32_t* L = leftLabels.ptr<int32_t>(r);
    const int32_t* R = rightLabels.ptr<int32_t>(r);
    uint8_t* out = consistent.ptr<uint8_t>(r);
    for (int c = 0; c < leftLabels.cols; ++c) {
      const int64_t x = static_cast<int64_t>(c) - L[c];
      out[c] = x >= 0 && x < leftLabels.cols &&
                       std::llabs(static_cast<long long>(L[c]) - R[x]) <= 1
                   ? 1
                   : 0;
    }
  }
  return consistent;
}

namespace {

// The column whose value marked pixel c of a row takes under Fill: of the
// nearest consistent columns l < c and g > c (-1 where there is none) the
// one of smaller value, l on a tie; -1 when both are missing.
int fillSource(const float* value, int l, int g) {
  if (l < 0) return g;
  if (g < 0) return l;
  return value[l] <= value[g] ? l : g;
}

}  // namespace

CheckedDisparities checkOcclusions(Occlusions mode, const cv::Mat& leftMap,
                                   const cv::Mat& leftLabels, const cv::Mat& consistent) {
  assert(leftMap.type() == CV_32FC1 && leftLabels.type() == CV_32SC1);
  assert(consistent.type() == CV_8UC1);
  CheckedDisparities checked{leftMap.clone(), leftLabels.clone()};
  if (mode == Occlusions::Off) return checked;
  const int cols = leftMap.cols;
  std::vector<int> nearestLeft(static_cast<std::size_t>(cols));
  for (int r = 0; r < leftMap.rows; ++r) {
    const uint8_t* ok = consistent.ptr<uint8_t>(r);
    const float* value = leftMap.ptr<float>(r);
    const int32_t* label = leftLabels.ptr<int32_t>(r);
    float* outValue = checked.map.ptr<float>(r);
    int32_t* outLabel = checked.labels.ptr<int32_t>(r);
    int last = -1;  // the nearest consistent column so far
    for (int c = 0; c < cols; ++c) {
      nearestLeft[c] = last;
      if (ok[c] != 0) last = c;
    }
    int next = -1;  // the nearest consistent column to the right
    for (int c = cols - 1; c >= 0; --c) {
      if (ok[c] != 0) {
        next = c;
        continue;
      }
      const int source = mode == Occlusions::Fill ? fillSource(value, nearestLeft[c], next) : -1;
      outValue[c] = source >= 0 ? value[source] : std::numeric_limits<float>::quiet_NaN();
      outLabel[c] = source >= 0 ? label[source] : -1;
    }
  }
  return checked;
}

}  // namespace kestrel::detail
