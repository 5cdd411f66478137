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
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include <kestrel/stereo.h>
#include <opencv2/imgcodecs.hpp>

#include "apps/command_line.h"
#include "canonical/canonical_solver.h"
#include "core/pixel_array.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0 / kMiB;  // ru_maxrss is in KiB
}

}  // namespace

int main(int argc, char** argv) {
  kestrel::app::ProgramOptions options;
  options.run.solver = kestrel::Solver::Canonical;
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
  if (run.threads == 0) run.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  kestrel::Observer silent;
  kestrel::detail::CanonicalProfile profile;
  kestrel::detail::resetPixelArrayPeak();
  const std::size_t liveBefore = kestrel::detail::pixelArrayStats().liveBytes;
  const kestrel::Result result =
      kestrel::detail::runCanonicalSolver(left, right, run, silent, &profile);
  const std::size_t arrayPeak = kestrel::detail::pixelArrayStats().peakBytes - liveBefore;
  if (!cv::imwrite(options.outputPath, result.depth)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], options.outputPath.c_str());
    return 1;
  }
  std::printf("solver %.3f s, peak %.0f MiB resident (arrays %.0f MiB), energy %.17g, threads %d\n",
              result.seconds, peakResidentMiB(), static_cast<double>(arrayPeak) / kMiB,
              result.energy, profile.threads);
  std::printf("costs %.3f s, node passes %.3f s, edge passes %.3f s, rest %.3f s\n",
              profile.costSeconds, profile.nodeSeconds, profile.edgeSeconds, profile.restSeconds);
  return 0;
}
