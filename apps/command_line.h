// The programs' command line.
#pragma once

#include <string>

#include <kestrel/stereo.h>

#include "apps/accuracy_report.h"

namespace kestrel::app {

constexpr const char* kDefaultLeftPath = "../marrow/test/stereo-pairs/tsukuba/imL.png";
constexpr const char* kDefaultRightPath = "../marrow/test/stereo-pairs/tsukuba/imR.png";
constexpr const char* kDefaultOutputPath = "tsukuba_res.bmp";

// The image path that names standard input.
constexpr const char* kStandardInputPath = "-";

struct ProgramOptions {
  std::string leftPath = kDefaultLeftPath;
  std::string rightPath = kDefaultRightPath;
  std::string outputPath = kDefaultOutputPath;
  bool showWindow = true;
  bool help = false;
  Options solver;  // referencePath, threads; the program sets the solver
  AccuracyOptions accuracy;  // ground truth and the outputs beyond the depth image
};

// Parses argv[1 ..]; returns false (with a one-line reason that quotes the
// offending argument) on a bad one. An option given twice keeps its last
// value; "--" ends the options (the programs take no other arguments, so
// nothing may follow it). At most one of the two images may be "-".
bool parseCommandLine(int argc, const char* const* argv, ProgramOptions& options,
                      std::string& error);

// Usage text of a program with the given solver.
std::string usage(const char* name, Solver solver);

}  // namespace kestrel::app
