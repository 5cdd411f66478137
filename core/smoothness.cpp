#include "core/smoothness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <limits>

namespace kestrel::detail {

double largestSmoothnessWeight(int labels, int truncation, double largestCost) {
  const double n = labels;
  const double exact =
      (static_cast<double>(std::numeric_limits<float>::max()) / (kMessageHeadroom * n * n) -
       largestCost) /
      truncation;
  // Two significant digits, rounded down: a bound a person can type, and
  // the double nearest to it, so that its shortest text is those digits.
  const int exponent = static_cast<int>(std::floor(std::log10(exact))) - 1;
  const double digits = std::floor(exact / std::pow(10.0, exponent));
  return std::strtod((std::to_string(static_cast<int>(digits)) + "e" + std::to_string(exponent)).c_str(),
                     nullptr);
}

SmoothnessTable::SmoothnessTable(int labels, int truncation, float weight)
    : labels_(labels),
      truncation_(truncation),
      weight_(weight),
      rowStride_((labels + 7) / 8 * 8),
      value_(static_cast<std::size_t>(rowStride_) * labels),
      wide_(static_cast<std::size_t>(rowStride_) * labels) {
  std::vector<float> byDistance(static_cast<std::size_t>(labels));
  int lowest = std::numeric_limits<int>::max();
  for (int d = 0; d < labels; ++d) {
    const float term = weight * static_cast<float>(d < truncation ? d : truncation);
    byDistance[d] = term;
    if (term > largest_) largest_ = term;
    if (term != 0.0f && std::isfinite(term)) {
      int exponent;
      const float significand = std::frexp(term, &exponent);  // term = significand * 2^exponent
      // The lowest set bit of a float: shift its 24-bit significand right
      // while it stays a whole number.
      long long whole = static_cast<long long>(std::ldexp(significand, 24));
      int shift = 0;
      while (whole % 2 == 0) {
        whole /= 2;
        ++shift;
      }
      lowest = std::min(lowest, exponent - 24 + shift);
    }
  }
  lowestBitExponent_ = lowest == std::numeric_limits<int>::max() ? 0 : lowest;
  for (int x = 0; x < labels; ++x) {
    for (int y = 0; y < rowStride_; ++y) {
      const int d = y < labels ? (x > y ? x - y : y - x) : (x > labels - 1 ? 0 : labels - 1 - x);
      const float term = byDistance[d];
      value_[static_cast<std::size_t>(rowStride_) * x + y] = term;
      wide_[static_cast<std::size_t>(rowStride_) * x + y] = term;
    }
  }
}

}  // namespace kestrel::detail
