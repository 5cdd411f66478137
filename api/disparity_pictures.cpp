// The pictures of a disparity map: kestrel::colorizeDisparity and
// kestrel::errorPicture.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <kestrel/stereo.h>
#include <opencv2/imgproc.hpp>

#include "api/disparity_input.h"
#include "api/ground_truth_comparison.h"
#include "core/labelling.h"

namespace kestrel {
namespace {

// The 256 colours of TURBO, index 0 (blue) to 255 (dark red).
cv::Mat turboTable() {
  cv::Mat ramp(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) ramp.at<uint8_t>(0, i) = static_cast<uint8_t>(i);
  cv::Mat colours;
  cv::applyColorMap(ramp, colours, cv::COLORMAP_TURBO);
  return colours;
}

// Colour of disparity d (clamped to 0 .. labelCount - 1): the whole colour
// map spans the label range.
cv::Vec3b colourOf(const cv::Mat& table, double d, int labelCount) {
  const double clamped = std::min(std::max(d, 0.0), static_cast<double>(labelCount - 1));
  return table.at<cv::Vec3b>(0, cvRound(clamped * 255.0 / (labelCount - 1)));
}

// Where the parts of the bar under a picture of `cols` columns go.
// Everything grows with pictures wider than 800 pixels.
struct BarLayout {
  double unit;
  int gap, barRows, tickRows;  // the gap above the colours, their rows, the ticks' rows
  int font = cv::FONT_HERSHEY_SIMPLEX;
  double fontScale;
  int thickness = 1;
  cv::Size widest;  // the widest tick label's text, N - 1
  int baseline = 0;
  int textTop;  // the tick labels' top row
  int rows;     // the whole bar
};

BarLayout barLayout(int cols, int labelCount) {
  BarLayout bar;
  bar.unit = std::max(1.0, cols / 800.0);
  bar.gap = cvRound(2 * bar.unit);
  bar.barRows = cvRound(8 * bar.unit);
  bar.tickRows = cvRound(3 * bar.unit);
  bar.fontScale = 0.4 * bar.unit;
  bar.widest = cv::getTextSize(std::to_string(labelCount - 1), bar.font, bar.fontScale,
                               bar.thickness, &bar.baseline);
  bar.textTop = bar.gap + bar.barRows + bar.tickRows + cvRound(2 * bar.unit);
  bar.rows = bar.textTop + bar.widest.height + bar.baseline + cvRound(2 * bar.unit);
  return bar;
}

// The bar under a picture of `cols` columns: label k fills the columns whose
// centre falls in [k, k + 1) x cols / labelCount; tick labels at every
// `step`-th label, the step the smallest of 1, 2, 5, 10, 20, 50, 100 whose
// labels stand apart.
cv::Mat colourBar(int cols, int labelCount, const cv::Mat& table) {
  const BarLayout l = barLayout(cols, labelCount);
  cv::Mat bar(l.rows, cols, CV_8UC3, cv::Scalar(0, 0, 0));

  for (int x = 0; x < cols; ++x) {
    const int label = std::min(labelCount - 1, static_cast<int>((x + 0.5) * labelCount / cols));
    const cv::Vec3b colour = colourOf(table, label, labelCount);
    for (int y = l.gap; y < l.gap + l.barRows; ++y) bar.at<cv::Vec3b>(y, x) = colour;
  }

  const double segment = static_cast<double>(cols) / labelCount;
  const double spacing = l.widest.width + 14 * l.unit;
  int step = 0;
  for (const int candidate : {1, 2, 5, 10, 20, 50, 100}) {
    if (candidate * segment >= spacing) {
      step = candidate;
      break;
    }
  }
  if (step == 0) step = labelCount;  // only label 0 fits, if even that
  const cv::Scalar white(255, 255, 255);
  for (int label = 0; label < labelCount; label += step) {
    const std::string text = std::to_string(label);
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, l.font, l.fontScale, l.thickness, &baseline);
    if (size.width > cols) break;
    const int centre = static_cast<int>((label + 0.5) * segment);
    cv::line(bar, cv::Point(centre, l.gap + l.barRows),
             cv::Point(centre, l.gap + l.barRows + l.tickRows - 1), white, 1);
    const int left = std::min(std::max(centre - size.width / 2, 0), cols - size.width);
    cv::putText(bar, text, cv::Point(left, l.textTop + l.widest.height), l.font, l.fontScale,
                white, l.thickness, cv::LINE_AA);
  }
  return bar;
}

}  // namespace

cv::Size colorizedSize(cv::Size mapSize, int disparities) {
  detail::checkDisparities(disparities);
  if (mapSize.width < 1 || mapSize.height < 1) {
    throw std::invalid_argument("a map of " + std::to_string(mapSize.width) + "x" +
                                std::to_string(mapSize.height) + " pixels has no pixels");
  }
  return {mapSize.width, mapSize.height + barLayout(mapSize.width, disparities).rows};
}

cv::Mat colorizeDisparity(const cv::Mat& disparity, int disparities) {
  detail::checkDisparityMap(disparity);
  detail::checkDisparities(disparities);
  const cv::Mat table = turboTable();
  const cv::Mat values = detail::disparityValues(disparity);
  const cv::Mat bar = colourBar(disparity.cols, disparities, table);
  cv::Mat picture(disparity.rows + bar.rows, disparity.cols, CV_8UC3, cv::Scalar(0, 0, 0));
  for (int r = 0; r < values.rows; ++r) {
    const double* d = values.ptr<double>(r);
    cv::Vec3b* out = picture.ptr<cv::Vec3b>(r);
    for (int c = 0; c < values.cols; ++c) {
      if (std::isfinite(d[c])) out[c] = colourOf(table, d[c], disparities);
    }
  }
  bar.copyTo(picture.rowRange(disparity.rows, picture.rows));
  return picture;
}

cv::Mat errorPicture(const cv::Mat& disparity, int disparities, const cv::Mat& groundTruth,
                     double scale, const cv::Mat& mask, double badThreshold) {
  detail::checkDisparities(disparities);
  const detail::GroundTruthComparison comparison =
      detail::compareWithGroundTruth(disparity, groundTruth, scale, mask, badThreshold, true);
  const double depthScale = detail::depthScaleOf(disparities);  // grey levels per disparity, as Result::depth
  const cv::Mat values = detail::disparityValues(disparity);
  cv::Mat picture(disparity.size(), CV_8UC3);
  for (int r = 0; r < values.rows; ++r) {
    const double* d = values.ptr<double>(r);
    const uint8_t* verdict = comparison.verdicts.ptr<uint8_t>(r);
    cv::Vec3b* out = picture.ptr<cv::Vec3b>(r);
    for (int c = 0; c < values.cols; ++c) {
      const uint8_t grey = std::isfinite(d[c]) ? cv::saturate_cast<uint8_t>(d[c] * depthScale) : 0;
      switch (verdict[c]) {
        case detail::kBad:
          out[c] = cv::Vec3b(0, 0, 255);
          break;
        case detail::kGood:
          out[c] = cv::Vec3b(grey, grey, grey);
          break;
        default: {
          const uint8_t dim = cv::saturate_cast<uint8_t>(grey * 0.35);
          out[c] = cv::Vec3b(dim, dim, dim);
        }
      }
    }
  }
  return picture;
}

}  // namespace kestrel
