// What the run-profile programs share: the pair and the options read from
// the program's own command line, and the process's peak resident size and
// processor time.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include <kestrel/stereo.h>
#include <opencv2/imgcodecs.hpp>

#include "apps/command_line.h"

namespace kestrel::bench {

constexpr double kMiB = 1024.0 * 1024.0;

inline double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0 / kMiB;  // ru_maxrss is in KiB
}

// Processor seconds of the process so far, user and system, every thread.
inline double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A run as the program of `solver` would make it.
struct ProfiledRun {
  app::ProgramOptions options;
  Options run;  // checked, with its threads (0: every core) resolved
  cv::Mat left, right;
};

// Reads the command line and the pair into `out`: 0, or the exit status
// after saying why on standard error.
inline int readProfiledRun(int argc, char** argv, Solver solver, ProfiledRun& out) {
  out.options.run.solver = solver;
  std::string error;
  if (!app::parseCommandLine(argc, argv, out.options, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 2;
  }
  out.left = cv::imread(out.options.leftPath, cv::IMREAD_COLOR);
  out.right = cv::imread(out.options.rightPath, cv::IMREAD_COLOR);
  if (out.left.empty() || out.right.empty() || out.left.size() != out.right.size()) {
    std::fprintf(stderr, "%s: cannot read the pair %s, %s\n", argv[0],
                 out.options.leftPath.c_str(), out.options.rightPath.c_str());
    return 1;
  }
  out.run = out.options.run;
  checkOptions(out.run);
  if (out.run.threads == 0) {
    out.run.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  return 0;
}

// Saves the depth image as the program saves it: 0, or 1 after saying why.
inline int saveDepth(const char* program, const ProfiledRun& profiled, const Result& result) {
  if (cv::imwrite(profiled.options.outputPath, result.depth)) return 0;
  std::fprintf(stderr, "%s: cannot write %s\n", program, profiled.options.outputPath.c_str());
  return 1;
}

}  // namespace kestrel::bench
