// Times the level-0 cost volume of each matching cost on a pair: the
// reference path, the accelerated path under the scalar and the AVX2 policy
// on one thread, and the AVX2 policy on every core; checks that every
// accelerated volume has the reference bits; with --solve, also runs the
// hierarchical solver on every core with each cost and prints the cost
// volume's share of its time.
//
// Usage: cost_volume_bench LEFT RIGHT N [--runs R] [--solve]
// Output, one line per cost (times in milliseconds, medians of R runs):
//   COST REFERENCE SCALAR_1 AVX2_1 AVX2_ALL same|DIFFERENT [SOLVER_SECONDS SHARE]
// The Lab times include its conversion and smoothing; the border rule is
// Clamp, so that every column is computed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <kestrel/stereo.h>
#include <opencv2/imgcodecs.hpp>

#include "core/kernel_dispatch.h"
#include "core/matching_costs.h"
#include "core/stopwatch.h"
#include "core/thread_team.h"

namespace {

using kestrel::detail::CostSettings;
using kestrel::detail::CostVolume;
using kestrel::detail::ThreadTeam;

CostVolume volume(const cv::Mat& left, const cv::Mat& right, int labels,
                  const CostSettings& settings, ThreadTeam* team) {
  return kestrel::detail::computeMatchingCosts(
      kestrel::detail::convertForCost(left, right, settings), labels, settings, team);
}

// The median milliseconds of `runs` volumes, and the last volume.
double medianMilliseconds(int runs, CostVolume& last, const std::function<CostVolume()>& build) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const kestrel::detail::Stopwatch timer;
    last = build();
    times.push_back(1000 * timer.seconds());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s LEFT RIGHT N [--runs R] [--solve]\n", argv[0]);
    return 2;
  }
  const int labels = std::atoi(argv[3]);
  int runs = 5;
  bool solve = false;
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (option == "--solve") {
      solve = true;
    } else {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], option.c_str());
      return 2;
    }
  }
  const cv::Mat left = cv::imread(argv[1], cv::IMREAD_COLOR);
  const cv::Mat right = cv::imread(argv[2], cv::IMREAD_COLOR);
  if (left.empty() || right.empty() || left.size() != right.size()) {
    std::fprintf(stderr, "%s: cannot read the pair\n", argv[0]);
    return 1;
  }
  const struct {
    const char* name;
    kestrel::MatchingCost cost;
    cv::Size window;
  } costs[] = {{"lab", kestrel::MatchingCost::Lab, {7, 7}},
               {"intensity", kestrel::MatchingCost::Intensity, {7, 7}},
               {"census-5x5", kestrel::MatchingCost::Census, {5, 5}},
               {"census-7x7", kestrel::MatchingCost::Census, {7, 7}},
               {"census-9x7", kestrel::MatchingCost::Census, {9, 7}},
               {"ad-census-7x7", kestrel::MatchingCost::AdCensus, {7, 7}}};
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  ThreadTeam one(1), all(cores);
  for (const auto& entry : costs) {
    CostSettings settings;
    settings.cost = entry.cost;
    settings.border = kestrel::LeftBorder::Clamp;
    settings.censusWindow = entry.window;
    CostVolume reference, scalar, avx2, avx2All;
    const double referenceMs = medianMilliseconds(
        runs, reference, [&] { return volume(left, right, labels, settings, nullptr); });
    kestrel::detail::forceScalarKernels(true);
    const double scalarMs = medianMilliseconds(
        runs, scalar, [&] { return volume(left, right, labels, settings, &one); });
    kestrel::detail::forceScalarKernels(false);
    const double avx2Ms =
        medianMilliseconds(runs, avx2, [&] { return volume(left, right, labels, settings, &one); });
    const double allMs = medianMilliseconds(
        runs, avx2All, [&] { return volume(left, right, labels, settings, &all); });
    bool same = true;
    for (const CostVolume* v : {&scalar, &avx2, &avx2All}) {
      same = same && v->data.size() == reference.data.size() &&
             std::equal(v->data.begin(), v->data.end(), reference.data.begin(),
                        [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; });
    }
    std::printf("%-14s %9.1f %9.1f %9.1f %9.1f %s", entry.name, referenceMs, scalarMs, avx2Ms,
                allMs, same ? "same" : "DIFFERENT");
    if (solve) {
      kestrel::Options options;
      options.disparities = labels;
      options.cost = entry.cost;
      options.border = kestrel::LeftBorder::Clamp;
      options.censusWindow = entry.window;
      const kestrel::Result result = kestrel::solve(left, right, options);
      std::printf(" %8.2f %6.2f%%", result.seconds, allMs / 10 / result.seconds);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
