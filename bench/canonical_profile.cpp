// Where a run of the canonical solver spends its time and memory: one run
// of gbp_stereo's solver on a pair, with the program's options.
//
// Usage: canonical_profile --left PATH --right PATH [gbp_stereo options]
//
// Prints
//   solver S s, peak P MiB resident (arrays A MiB), energy E, threads T
//   costs C s, node passes N s, edge passes D s, rest R s
// solver is the solver's wall time; peak the process's largest resident
// size (images and libraries included, as for the program); arrays the most
// bytes the run's pixel arrays held at once; energy the final energy with
// every digit. The passes are wall times summed over the five iterations:
// the node passes, the two edge passes, and the rest of the iterations
// (copies of the node fields and the energy reports). The depth image is
// saved to --output as the program saves it, so that two runs (the two
// paths) can be compared bit for bit.
#include "bench/profiled_run.h"
#include "canonical/canonical_solver.h"
#include "core/pixel_array.h"

using kestrel::bench::kMiB;
using kestrel::bench::peakResidentMiB;

int main(int argc, char** argv) {
  kestrel::bench::ProfiledRun profiled;
  const int status =
      kestrel::bench::readProfiledRun(argc, argv, kestrel::Solver::Canonical, profiled);
  if (status != 0) return status;
  const cv::Mat& left = profiled.left;
  const cv::Mat& right = profiled.right;
  kestrel::Options& run = profiled.run;

  kestrel::Observer silent;
  kestrel::detail::CanonicalProfile profile;
  kestrel::detail::resetPixelArrayPeak();
  const std::size_t liveBefore = kestrel::detail::pixelArrayStats().liveBytes;
  const kestrel::Result result =
      kestrel::detail::runCanonicalSolver(left, right, run, silent, &profile);
  const std::size_t arrayPeak = kestrel::detail::pixelArrayStats().peakBytes - liveBefore;
  if (kestrel::bench::saveDepth(argv[0], profiled, result) != 0) return 1;
  std::printf("solver %.3f s, peak %.0f MiB resident (arrays %.0f MiB), energy %.17g, threads %d\n",
              result.seconds, peakResidentMiB(), static_cast<double>(arrayPeak) / kMiB,
              result.energy, profile.threads);
  std::printf("costs %.3f s, node passes %.3f s, edge passes %.3f s, rest %.3f s\n",
              profile.costSeconds, profile.nodeSeconds, profile.edgeSeconds, profile.restSeconds);
  return 0;
}
