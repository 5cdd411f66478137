// The public API: every check of the input happens here, once; below it the
// solvers and kernels only assert.
#include <kestrel/stereo.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/both_views.h"
#include "api/disparity_input.h"
#include "canonical/canonical_solver.h"
#include "core/memory_budget.h"
#include "core/size_text.h"
#include "core/thread_team.h"
#include "hierarchical/candidates.h"
#include "hierarchical/hierarchical_solver.h"

namespace kestrel {

// Out of line: the library holds the class's type information, which a
// catch in a program compares with.
InsufficientMemory::~InsufficientMemory() = default;
Stopped::Stopped() : std::runtime_error("the run was stopped at its observer's request") {}
Stopped::~Stopped() = default;

namespace {

void checkImage(const cv::Mat& image, const char* which) {
  if (image.empty()) throw std::invalid_argument(std::string("the ") + which + " image is empty");
  if (image.dims != 2 || image.type() != CV_8UC3) {
    throw std::invalid_argument(std::string("the ") + which +
                                " image must be 8-bit with three channels (CV_8UC3), not " +
                                cv::typeToString(image.type()) +
                                (image.dims != 2 ? " with " + std::to_string(image.dims) +
                                                       " dimensions"
                                                 : ""));
  }
}

// The options with the thread count resolved (0 becomes every core) and the
// candidate counts filled in.
Options resolved(const Options& options) {
  Options run = options;
  if (run.candidates.empty()) run.candidates = defaultCandidates(run.disparities);
  if (run.threads == 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    run.threads = cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, detail::kMostThreads));
  }
  return run;
}

// The sub-pixel map a run returns: a float per pixel.
constexpr std::uint64_t kSubpixelBytesPerPixel = 4;

// The estimate of a run of resolved options.
std::uint64_t estimateRunBytes(int rows, int cols, const Options& run) {
  std::uint64_t solverBytes = run.solver == Solver::Hierarchical
                                  ? detail::estimateHierarchicalSolverBytes(rows, cols, run)
                                  : detail::estimateCanonicalSolverBytes(rows, cols, run);
  if (run.subpixel) {
    solverBytes += static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols) *
                   kSubpixelBytesPerPixel;
  }
  if (run.occlusions != Occlusions::Off) {
    solverBytes += detail::bothViewsExtraBytes(rows, cols, run, solverBytes);
  }
  return detail::kProcessBaseBytes + solverBytes;
}

// Pixels beyond which a size is refused without an estimate (whose
// arithmetic it could overflow): 2^40, beyond any machine's memory at
// several kilobytes per pixel.
constexpr std::int64_t kMostPixelsEstimated = std::int64_t{1} << 40;

void checkHasPixels(std::int64_t rows, std::int64_t cols) {
  if (rows < 1 || cols < 1) {
    throw std::invalid_argument("an image of " + detail::sizeText(cols, rows) +
                                " pixels has no pixels");
  }
}

// Throws InsufficientMemory unless a run of resolved options on a pair of
// rows x cols pixels (at least 1 x 1) fits the memory available.
void requireFits(std::int64_t rows, std::int64_t cols, const Options& run) {
  const std::uint64_t available = detail::availableMemoryBytes();
  const std::string pair = "images of " + detail::sizeText(cols, rows) + " need ";
  if (rows > INT_MAX || cols > INT_MAX || rows * cols > kMostPixelsEstimated) {
    throw InsufficientMemory(pair + "more memory than any machine has; only " +
                             detail::formatBytes(available) + " is available");
  }
  const std::uint64_t needed =
      estimateRunBytes(static_cast<int>(rows), static_cast<int>(cols), run);
  if (needed > available) {
    throw InsufficientMemory(pair + detail::formatBytes(needed) + " of memory, but only " +
                             detail::formatBytes(available) + " is available");
  }
}

}  // namespace

std::uint64_t availableMemoryBytes() { return detail::availableMemoryBytes(); }

void checkFits(std::int64_t rows, std::int64_t cols, const Options& options) {
  checkOptions(options);
  checkHasPixels(rows, cols);
  requireFits(rows, cols, resolved(options));
}

std::vector<int> defaultCandidates(int disparities) {
  detail::checkDisparities(disparities);
  return detail::defaultCandidateCounts(disparities);
}

std::uint64_t estimateBytes(int rows, int cols, const Options& options) {
  checkOptions(options);
  checkHasPixels(rows, cols);
  // Up to 2^40 pixels the estimate stays below 2^61 (some 1.3 MiB a pixel
  // at most, at N = 256 on the reference paths); beyond, it saturates.
  if (static_cast<std::int64_t>(rows) * cols > kMostPixelsEstimated) return UINT64_MAX;
  return estimateRunBytes(rows, cols, resolved(options));
}

Result solve(const cv::Mat& left, const cv::Mat& right, const Options& options,
             Observer* observer) {
  checkOptions(options);
  checkImage(left, "left");
  checkImage(right, "right");
  if (left.size() != right.size()) {
    throw std::invalid_argument("the left image (" + detail::sizeText(left.cols, left.rows) +
                                ") and the right image (" +
                                detail::sizeText(right.cols, right.rows) + ") differ in size");
  }
  const Options run = resolved(options);
  requireFits(left.rows, left.cols, run);
  Observer quiet;
  Observer& progress = observer != nullptr ? *observer : quiet;
  // Lambdas rather than the solvers' addresses: the solvers take further
  // arguments with defaults, which a pointer of the views' type cannot pass.
  const detail::ViewSolver solver =
      run.solver == Solver::Hierarchical
          ? detail::ViewSolver([](const cv::Mat& l, const cv::Mat& r, const Options& o,
                                  Observer& events) {
              return detail::runHierarchicalSolver(l, r, o, events);
            })
          : detail::ViewSolver([](const cv::Mat& l, const cv::Mat& r, const Options& o,
                                  Observer& events) {
              return detail::runCanonicalSolver(l, r, o, events);
            });
  if (run.occlusions != Occlusions::Off) {
    return detail::solveBothViews(left, right, run, progress, solver);
  }
  return solver(left, right, run, progress);
}

}  // namespace kestrel
