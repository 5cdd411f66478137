// The public API: every check of the input happens here, once; below it the
// solvers and kernels only assert.
#include <kestrel/stereo.h>

#include <stdexcept>
#include <string>
#include <thread>

#include <cmath>
#include <cstdio>
#include <vector>

#include "canonical/canonical_solver.h"
#include "core/memory_budget.h"
#include "core/size_text.h"
#include "hierarchical/candidates.h"
#include "hierarchical/hierarchical_solver.h"

namespace kestrel {
namespace {

constexpr int kMaxThreads = 1024;

// A double with every digit needed to read it back.
std::string exactText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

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
  const int n = options.disparities;
  if (n < 2 || n > detail::kMaxLabelCount) {
    throw std::invalid_argument("disparities must be 2 to " +
                                std::to_string(detail::kMaxLabelCount) + ", not " +
                                std::to_string(n));
  }
  if (options.truncation < 1 || options.truncation > n - 1) {
    throw std::invalid_argument("truncation must be 1 to " + std::to_string(n - 1) +
                                " (disparities - 1), not " + std::to_string(options.truncation));
  }
  const double w = options.smoothnessWeight;
  if (!(w > 0.0) || !std::isfinite(w) || !std::isfinite(static_cast<float>(w)) ||
      !(static_cast<float>(w) > 0.0f)) {
    throw std::invalid_argument("smoothness weight must be positive and finite in single "
                                "precision, not " + exactText(w));
  }
  if (!options.candidates.empty()) {
    const std::vector<int>& counts = options.candidates;
    bool valid = counts.size() == static_cast<std::size_t>(detail::kLevelCount) &&
                 counts.front() >= 1 && counts.back() <= n;
    for (std::size_t l = 1; valid && l < counts.size(); ++l) valid = counts[l - 1] <= counts[l];
    if (!valid) {
      std::string given;
      for (int c : counts) given += (given.empty() ? "" : ",") + std::to_string(c);
      throw std::invalid_argument(
          "candidates must be " + std::to_string(detail::kLevelCount) +
          " counts n0,...,n4 with 1 <= n0 <= n1 <= ... <= n4 <= " + std::to_string(n) +
          " (disparities), not " + given);
    }
  }
}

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
    run.threads = cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxThreads));
  }
  return run;
}

// The estimate of a run of resolved options.
std::uint64_t estimateRunBytes(int rows, int cols, const Options& run) {
  return detail::kProcessBaseBytes +
         (run.solver == Solver::Hierarchical
              ? detail::estimateHierarchicalSolverBytes(rows, cols, run)
              : detail::estimateCanonicalSolverBytes(rows, cols, run));
}

}  // namespace

std::vector<int> defaultCandidates(int disparities) {
  if (disparities < 2 || disparities > detail::kMaxLabelCount) {
    throw std::invalid_argument("disparities must be 2 to " +
                                std::to_string(detail::kMaxLabelCount) + ", not " +
                                std::to_string(disparities));
  }
  return detail::defaultCandidateCounts(disparities);
}

std::uint64_t estimateBytes(int rows, int cols, const Options& options) {
  checkOptions(options);
  if (rows < 1 || cols < 1) {
    throw std::invalid_argument("an image of " + detail::sizeText(cols, rows) +
                                " pixels has no pixels");
  }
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
  const std::uint64_t needed = estimateRunBytes(left.rows, left.cols, run);
  const std::uint64_t available = detail::availableMemoryBytes();
  if (needed > available) {
    throw std::length_error("images of " + detail::sizeText(left.cols, left.rows) + " need " +
                            detail::formatBytes(needed) + " of memory, but only " +
                            detail::formatBytes(available) + " is available");
  }
  Observer quiet;
  Observer& progress = observer != nullptr ? *observer : quiet;
  return run.solver == Solver::Hierarchical
             ? detail::runHierarchicalSolver(left, right, run, progress)
             : detail::runCanonicalSolver(left, right, run, progress);
}

}  // namespace kestrel
