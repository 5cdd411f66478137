// A program with the common entry and a trivial solver, so that the entry can
// be tested on its own: the solver prints one line describing what it was
// given and returns the depth image of the labelling "column mod 16".
#include <iostream>

#include "core/stereo_program.h"

namespace {

// Prints "entry test solver: <cols>x<rows>, first image blue <b>, second
// image blue <b>" (the blue sample of pixel (0, 0) of each argument), with
// ", reference path" appended when asked for it, and returns an image of the
// first argument's size holding 16 * (c mod 16) in column c.
cv::Mat columnLabelSolver(const cv::Mat& right, const cv::Mat& left,
                          const stereo::SolverSettings& settings) {
  std::cout << "entry test solver: " << right.cols << "x" << right.rows << ", first image blue "
            << static_cast<int>(right.at<cv::Vec3b>(0, 0)[0]) << ", second image blue "
            << static_cast<int>(left.at<cv::Vec3b>(0, 0)[0])
            << (settings.referencePath ? ", reference path" : "") << "\n";
  cv::Mat depth(right.rows, right.cols, CV_8UC1);
  for (int r = 0; r < depth.rows; ++r)
    for (int c = 0; c < depth.cols; ++c) depth.at<uint8_t>(r, c) = static_cast<uint8_t>(16 * (c % 16));
  return depth;
}

}  // namespace

int main(int argc, char** argv) {
  const stereo::StereoProgram program{"entry_test_program", "entry test program",
                                      columnLabelSolver};
  return stereo::runStereoProgram(program, argc, argv);
}
