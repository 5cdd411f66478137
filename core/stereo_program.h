// The common entry of both programs: print the banner, load the stereo pair,
// run the solver under a timer, show the depth image and save it.
//
// With no arguments a program reads "../marrow/test/stereo-pairs/tsukuba/imL.png"
// (left, the reference) and ".../imR.png" (right), shows the result in the
// window "depth" until a key is pressed and saves it to "tsukuba_res.bmp".
// Options (see stereoProgramUsage) name other paths or skip the window.
//
// Before the solver runs, the entry checks that the two images have the same
// size and that the memory the solver needs for them (StereoProgram::
// memoryNeeded) is available; if not, it refuses with one line on standard
// error. An error that still reaches it from the solver (out of memory, an
// OpenCV error) is reported the same way rather than ending the process.
//
// Standard output carries the banner, the solver's progress lines and the
// duration line; diagnostics go to standard error. Exit status: 0 on success,
// 1 when an input cannot be used (missing, unreadable, sizes differ, too large
// for the memory available), the solver fails or the output cannot be
// written, 2 on a bad command line.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace stereo {

// Choices a solver honours beyond the images.
struct SolverSettings {
  // Run the straightforward reference code instead of the accelerated one.
  // Both give the same bits; the reference exists to prove it.
  bool referencePath = false;
};

// Takes the right image and the left image, in that order (8-bit BGR, same
// size), leaves both unchanged and returns a new 8-bit one-channel depth image.
using StereoSolver = cv::Mat (*)(const cv::Mat& right, const cv::Mat& left,
                                 const SolverSettings& settings);

// Bytes the solver holds at its peak for a pair of rows x cols pixels, the
// two input images included.
using SolverMemoryEstimate = std::uint64_t (*)(int rows, int cols);

struct StereoProgram {
  const char* name;    // program name, for usage and diagnostics
  const char* banner;  // first line of standard output
  StereoSolver solver;
  SolverMemoryEstimate memoryNeeded = nullptr;  // null: no memory check
};

// Runs the whole program; returns the process exit status.
int runStereoProgram(const StereoProgram& program, int argc, const char* const* argv);

// Usage text of a program.
std::string stereoProgramUsage(const char* name);

}  // namespace stereo
