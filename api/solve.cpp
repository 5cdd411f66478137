// The public API: every check of the input happens here, once; below it the
// solvers and kernels only assert.
#include <kestrel/stereo.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "canonical/canonical_solver.h"
#include "core/memory_budget.h"
#include "hierarchical/hierarchical_solver.h"

namespace kestrel {
namespace {

constexpr int kMaxThreads = 1024;

std::string sizeText(int cols, int rows) {
  return std::to_string(cols) + "x" + std::to_string(rows);
}

void checkOptions(const Options& options) {
  if (options.solver != Solver::Hierarchical && options.solver != Solver::Canonical) {
    throw std::invalid_argument("unknown solver " +
                                std::to_string(static_cast<int>(options.solver)));
  }
  if (options.threads < 0 || options.threads > kMaxThreads) {
    throw std::invalid_argument("threads must be 0 (every core) or 1 to " +
                                std::to_string(kMaxThreads) + ", not " +
                                std::to_string(options.threads));
  }
}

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

// The options with the thread count resolved: 0 becomes every core.
Options resolved(const Options& options) {
  Options run = options;
  if (run.threads == 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    run.threads = cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxThreads));
  }
  return run;
}

}  // namespace

std::uint64_t estimateBytes(int rows, int cols, const Options& options) {
  checkOptions(options);
  if (rows < 1 || cols < 1) {
    throw std::invalid_argument("an image of " + sizeText(cols, rows) + " pixels has no pixels");
  }
  return options.solver == Solver::Hierarchical
             ? detail::estimateHierarchicalSolverBytes(rows, cols)
             : detail::estimateCanonicalSolverBytes(rows, cols);
}

Result solve(const cv::Mat& left, const cv::Mat& right, const Options& options,
             Observer* observer) {
  checkOptions(options);
  checkImage(left, "left");
  checkImage(right, "right");
  if (left.size() != right.size()) {
    throw std::invalid_argument("the left image (" + sizeText(left.cols, left.rows) +
                                ") and the right image (" + sizeText(right.cols, right.rows) +
                                ") differ in size");
  }
  const std::uint64_t needed = estimateBytes(left.rows, left.cols, options);
  const std::uint64_t available = detail::availableMemoryBytes();
  if (needed > available) {
    throw std::length_error("images of " + sizeText(left.cols, left.rows) + " need " +
                            detail::formatBytes(needed) + " of memory, but only " +
                            detail::formatBytes(available) + " is available");
  }
  Observer quiet;
  Observer& progress = observer != nullptr ? *observer : quiet;
  const Options run = resolved(options);
  return run.solver == Solver::Hierarchical
             ? detail::runHierarchicalSolver(left, right, run, progress)
             : detail::runCanonicalSolver(left, right, run, progress);
}

}  // namespace kestrel
