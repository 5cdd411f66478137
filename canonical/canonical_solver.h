// The canonical solver (Solver::Canonical): generalized belief propagation
// on the region graph of 2x2 clusters at full resolution, over all N labels
// at every pixel, with exact message minima, for kCanonicalIterations.
//
// Each iteration: copy of the four node fields into their working copies,
// node pass (in place, raster order, sequential), horizontal-edge pass,
// vertical-edge pass (each two sweeps of one row or column parity), energy
// report of the winner-take-all labelling.
//
// No update of an edge sweep reads a message written by another update of the
// same sweep, so each sweep is split into one block of rows per thread, run
// in parallel; every message is a function of values fixed before the sweep,
// so the result does not depend on the split or on the number of cores.
#pragma once

#include <cstdint>

#include <kestrel/stereo.h>
#include <opencv2/core.hpp>

namespace kestrel::detail {

constexpr int kCanonicalIterations = 5;

// left and right: 8-bit three-channel images of one size (already checked).
// On the reference path every message is computed by the reference kernels
// on one thread; otherwise by the accelerated kernels on options.threads
// threads, which give the same bits.
Result runCanonicalSolver(const cv::Mat& left, const cv::Mat& right, const Options& options,
                          Observer& observer);

// Bytes held at the peak of runCanonicalSolver for a pair of rows x cols
// pixels, the two input images included: its arrays (which account for
// every byte that grows with the pair) plus the fixed memory of the process.
// The options are resolved (candidates filled in).
std::uint64_t estimateCanonicalSolverBytes(int rows, int cols, const Options& options);
std::uint64_t estimateCanonicalArrayBytes(int rows, int cols, const Options& options);

// The resident memory of a program around the solver that does not grow
// with the pair: the code and data of the program and of the libraries it
// loads (OpenCV with its image codecs and GUI toolkit, the thread runtime).
// Measured as the peak resident set of gbp_stereo on a 1 x 1 pair: 68.7 MiB
// with Debian 12's OpenCV 4.6; counted with some margin. Most of it is
// resident already when solve() checks the budget, so the check errs on the
// safe side by that much; the estimate is of the program's peak as a user or
// a container limit sees it. The array estimate alone is within 2 % of
// the rest (Tsukuba: 493.6 MiB estimated, 485.3 MiB measured above the
// 1 x 1 run), so without it the program's peak exceeded the estimate. The
// hierarchical estimate needs no such term: it counts arrays that never
// coexist, more than the process's fixed memory.
constexpr std::uint64_t kCanonicalProcessBytes = std::uint64_t{72} << 20;

// Process-wide counts of the edge messages computed on the accelerated path,
// and of those among them whose inputs did not allow the exact two-stage
// minimum and were computed by the reference kernel.
struct CanonicalEdgeStats {
  uint64_t acceleratedMessages;
  uint64_t referenceFallbacks;
};
CanonicalEdgeStats canonicalEdgeStats();

}  // namespace kestrel::detail
