// Sub-pixel disparities: a label refined by the parabola through the values
// of its two neighbouring labels and its own.
//
// With v- = v(d - 1), v0 = v(d), v+ = v(d + 1) (beliefs or costs: lower is
// better), the parabola through (d - 1, v-), (d, v0), (d + 1, v+) has its
// vertex at
//
//   d* = d + (v- - v+) / (2 (v- - 2 v0 + v+))
//
// formed in double precision from the single-precision values, stored in
// single precision. It is a minimum within half a label of d exactly when
// v0 <= v- and v0 <= v+ with at least one of them strict (the curvature
// v- - 2 v0 + v+ is then positive); otherwise (d a maximum or a slope of
// the triple, three values on a line, a non-finite value) d stays. Labels
// 0 and N - 1 lack a neighbour and stay too.
#pragma once

#include <cassert>
#include <cmath>
#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

namespace kestrel::detail {

// The values of labels d - 1, d and d + 1 at one pixel.
struct LabelTriple {
  float before;  // v(d - 1)
  float at;      // v(d)
  float after;   // v(d + 1)
};

// d* of the formula above for label d of N = labels (d itself where it
// stays).
inline float subpixelDisparity(int d, int labels, const LabelTriple& v) {
  const bool inside = d >= 1 && d <= labels - 2;
  const bool finite = std::isfinite(v.before) && std::isfinite(v.at) && std::isfinite(v.after);
  if (!inside || !finite || v.at > v.before || v.at > v.after) return static_cast<float>(d);
  const double curvature = static_cast<double>(v.before) - 2.0 * v.at + v.after;
  if (!(curvature > 0.0)) return static_cast<float>(d);
  return static_cast<float>(d + (static_cast<double>(v.before) - v.after) / (2.0 * curvature));
}

// New CV_32FC1 map of a CV_32SC1 labelling of N = labels: each label d
// refined by subpixelDisparity with the triple tripleOf(r, c, d) (a
// std::optional<LabelTriple>; none leaves d), which is asked only for
// 1 <= d <= N - 2.
template <class TripleOf>
cv::Mat subpixelMap(const cv::Mat& labelling, int labels, TripleOf tripleOf) {
  assert(labelling.type() == CV_32SC1);
  cv::Mat map(labelling.size(), CV_32FC1);
  for (int r = 0; r < labelling.rows; ++r) {
    const int32_t* d = labelling.ptr<int32_t>(r);
    float* out = map.ptr<float>(r);
    for (int c = 0; c < labelling.cols; ++c) {
      out[c] = static_cast<float>(d[c]);
      if (d[c] < 1 || d[c] > labels - 2) continue;
      if (const std::optional<LabelTriple> v = tripleOf(r, c, d[c])) {
        out[c] = subpixelDisparity(d[c], labels, *v);
      }
    }
  }
  return map;
}

}  // namespace kestrel::detail
