// A program with the common entry and a trivial solve function, so that the
// entry can be tested on its own: it prints one line describing what it was
// given and returns the labelling "column mod 16" (disparity map and depth
// image).
#include <iostream>
#include <limits>
#include <stdexcept>

#include "apps/program_entry.h"

namespace {

// Prints "entry test solver: <cols>x<rows>, first image blue <b>, second
// image blue <b>" (the blue sample of pixel (0, 0) of the right and of the
// left image, the order in which the solvers once took them), with
// ", reference path" appended when asked for it, and returns a result whose
// disparity map holds c mod 16 in column c, and its depth image 16 x that;
// with the left-right check its sub-pixel map holds the same values but in
// column 3, which has none (NaN).
kestrel::Result columnLabelSolve(const cv::Mat& left, const cv::Mat& right,
                                 const kestrel::Options& options, kestrel::Observer*) {
  if (left.size() != right.size()) throw std::invalid_argument("the images differ in size");
  std::cout << "entry test solver: " << right.cols << "x" << right.rows << ", first image blue "
            << static_cast<int>(right.at<cv::Vec3b>(0, 0)[0]) << ", second image blue "
            << static_cast<int>(left.at<cv::Vec3b>(0, 0)[0])
            << (options.referencePath ? ", reference path" : "") << "\n";
  kestrel::Result result;
  result.depth.create(right.rows, right.cols, CV_8UC1);
  result.disparity.create(right.rows, right.cols, CV_32SC1);
  for (int r = 0; r < right.rows; ++r) {
    for (int c = 0; c < right.cols; ++c) {
      result.depth.at<uint8_t>(r, c) = static_cast<uint8_t>(16 * (c % 16));
      result.disparity.at<int32_t>(r, c) = c % 16;
    }
  }
  if (options.occlusions != kestrel::Occlusions::Off) {
    result.disparity.convertTo(result.subpixel, CV_32F);
    if (result.subpixel.cols > 3) {
      result.subpixel.col(3).setTo(std::numeric_limits<float>::quiet_NaN());
    }
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  kestrel::Observer quiet;
  const kestrel::app::StereoProgram program{"entry_test_program", "entry test program",
                                            kestrel::Solver::Hierarchical, quiet,
                                            columnLabelSolve};
  return kestrel::app::runStereoProgram(program, argc, argv);
}
