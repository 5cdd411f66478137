// The common entry of both programs: print the banner, load the stereo pair
// (and a ground truth when asked for), check the outputs, solve the pair
// under a timer (kestrel::solve, progress on the console), report its
// accuracy, show the depth image and save it with the other outputs asked
// for (accuracy_report.h).
//
// With no arguments a program reads "../marrow/test/stereo-pairs/tsukuba/imL.png"
// (left, the reference) and ".../imR.png" (right), shows the result in the
// window "depth" until a key is pressed and saves it to "tsukuba_res.bmp".
// Options (command_line.h) name other paths or skip the window.
//
// Everything that can be checked comes before the solver: the command line
// (the output may not be an input), each image's size against the memory
// available (from its header, before it is decoded), and the output (format,
// folder, permissions; output_target.h). What happens after the solver
// cannot lose the result: a window that cannot be shown is skipped (one line
// on standard error), a closed standard output is ignored (SIGPIPE), and the
// save is atomic, its temporary file removed on SIGINT, SIGTERM and SIGHUP.
//
// Standard output carries the banner, the solver's progress lines, the
// duration line and, with a ground truth, the bad-pixel line; diagnostics go
// to standard error. Exit status: 0 on success, 1 when an input cannot be
// used (missing, unreadable, sizes differ, too large for the memory
// available; the ground truth and mask included), an output cannot be
// written or the solver fails, 2 on a bad command line (the output naming an
// input included).
#pragma once

#include <kestrel/stereo.h>

namespace kestrel::app {

// What solves the pair: kestrel::solve for the programs, something simpler
// for the entry's own tests.
using SolveFunction = Result (*)(const cv::Mat& left, const cv::Mat& right, const Options& options,
                                 Observer* observer);

struct StereoProgram {
  const char* name;    // program name, for usage and diagnostics
  const char* banner;  // first line of standard output
  Solver solver;
  Observer& console;   // progress on standard output
  SolveFunction solve = kestrel::solve;
};

// Runs the whole program; returns the process exit status.
int runStereoProgram(const StereoProgram& program, int argc, const char* const* argv);

}  // namespace kestrel::app
