// Where a run of the hierarchical solver spends its time and memory: one run
// of kestrel_stereo's solver on a pair, with the program's options, and a
// table of its levels (hierarchical/run_profile.h).
//
// Usage: hierarchical_profile --left PATH --right PATH [kestrel_stereo options]
//
// Prints
//   solver S s (processor C s), peak P MiB resident (arrays A MiB), energy E, threads T
//   level  size  stride  iterations  level (s)  node (s)  edge (s)  rest (s)
// one row per level from the coarsest, then the cost volume and the final
// labelling. solver is the run's "total duration", processor the processor
// time of the run over all threads (steadier than wall time on a busy
// machine); peak the process's
// largest resident size (images and libraries included, as for the
// program); arrays the most bytes the run's pixel arrays held at once;
// energy the final energy with every digit. node and edge are the
// thread-seconds of the level's node and edge updates divided by T, rest
// is the level's time less both (candidates, seeding, buffers, copies, waits
// and energy reports). The depth image is saved to --output as the program
// saves it, so that two runs can be compared bit for bit.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include <kestrel/stereo.h>
#include <opencv2/imgcodecs.hpp>

#include "apps/command_line.h"
#include "core/pixel_array.h"
#include "hierarchical/candidates.h"
#include "hierarchical/hierarchical_solver.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0 / kMiB;  // ru_maxrss is in KiB
}

// Processor seconds of the process so far, user and system, every thread.
double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  kestrel::app::ProgramOptions options;
  options.run.solver = kestrel::Solver::Hierarchical;
  std::string error;
  if (!kestrel::app::parseCommandLine(argc, argv, options, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 2;
  }
  const cv::Mat left = cv::imread(options.leftPath, cv::IMREAD_COLOR);
  const cv::Mat right = cv::imread(options.rightPath, cv::IMREAD_COLOR);
  if (left.empty() || right.empty() || left.size() != right.size()) {
    std::fprintf(stderr, "%s: cannot read the pair %s, %s\n", argv[0], options.leftPath.c_str(),
                 options.rightPath.c_str());
    return 1;
  }
  kestrel::Options run = options.run;
  kestrel::checkOptions(run);
  if (run.candidates.empty()) run.candidates = kestrel::defaultCandidates(run.disparities);
  if (run.threads == 0) run.threads = std::max(1u, std::thread::hardware_concurrency());

  kestrel::Observer silent;
  kestrel::detail::RunProfile profile;
  kestrel::detail::resetPixelArrayPeak();
  const std::size_t liveBefore = kestrel::detail::pixelArrayStats().liveBytes;
  const double processorBefore = processorSeconds();
  const kestrel::Result result =
      kestrel::detail::runHierarchicalSolver(left, right, run, silent, &profile);
  const double processor = processorSeconds() - processorBefore;
  const std::size_t arrayPeak = kestrel::detail::pixelArrayStats().peakBytes - liveBefore;
  if (!cv::imwrite(options.outputPath, result.depth)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], options.outputPath.c_str());
    return 1;
  }

  std::printf(
      "solver %.3f s (processor %.3f s), peak %.0f MiB resident (arrays %.0f MiB), energy %.17g, "
      "threads %d\n",
      result.seconds, processor, peakResidentMiB(), static_cast<double>(arrayPeak) / kMiB,
      result.energy, profile.threads);
  std::printf("%-6s %10s %7s %11s %10s %9s %9s %9s\n", "level", "size", "stride", "iterations",
              "level (s)", "node (s)", "edge (s)", "rest (s)");
  const double threads = profile.threads;
  for (int l = kestrel::detail::kLevelCount - 1; l >= 0; --l) {
    const kestrel::detail::LevelProfile& level = profile.levels[l];
    const double node = level.passes.node / threads, edge = level.passes.edge / threads;
    const std::string size = std::to_string(level.rows) + "x" + std::to_string(level.cols);
    std::printf("%-6d %10s %7d %11d %10.3f %9.3f %9.3f %9.3f\n", l, size.c_str(), level.stride,
                level.iterations, level.seconds, node, edge, level.seconds - node - edge);
  }
  std::printf("%-6s %41.3f\n", "costs", profile.costSeconds);
  std::printf("%-6s %41.3f\n", "final", profile.finalSeconds);
  return 0;
}
