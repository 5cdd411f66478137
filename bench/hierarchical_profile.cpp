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
#include "bench/profiled_run.h"
#include "core/pixel_array.h"
#include "hierarchical/candidates.h"
#include "hierarchical/hierarchical_solver.h"

using kestrel::bench::kMiB;
using kestrel::bench::peakResidentMiB;

int main(int argc, char** argv) {
  kestrel::bench::ProfiledRun profiled;
  const int status =
      kestrel::bench::readProfiledRun(argc, argv, kestrel::Solver::Hierarchical, profiled);
  if (status != 0) return status;
  const cv::Mat& left = profiled.left;
  const cv::Mat& right = profiled.right;
  kestrel::Options& run = profiled.run;
  if (run.candidates.empty()) run.candidates = kestrel::defaultCandidates(run.disparities);

  kestrel::Observer silent;
  kestrel::detail::RunProfile profile;
  kestrel::detail::resetPixelArrayPeak();
  const std::size_t liveBefore = kestrel::detail::pixelArrayStats().liveBytes;
  const double processorBefore = kestrel::bench::processorSeconds();
  const kestrel::Result result =
      kestrel::detail::runHierarchicalSolver(left, right, run, silent, &profile);
  const double processor = kestrel::bench::processorSeconds() - processorBefore;
  const std::size_t arrayPeak = kestrel::detail::pixelArrayStats().peakBytes - liveBefore;
  if (kestrel::bench::saveDepth(argv[0], profiled, result) != 0) return 1;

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
