// The canonical solver (Solver::Canonical): generalized belief propagation
// on the region graph of 2x2 clusters at full resolution, over all N labels
// at every pixel, with exact message minima, for kCanonicalIterations.
//
// Each iteration: copy of the four node fields into their working copies,
// node pass (in place, raster order), horizontal-edge pass, vertical-edge
// pass (each two sweeps of one row or column parity), energy report of the
// winner-take-all labelling.
//
// No update of an edge sweep reads a message written by another update of the
// same sweep, so each sweep is split into one block of rows per thread, run
// in parallel; every message is a function of values fixed before the sweep,
// so the result does not depend on the split or on the number of cores. The
// node pass runs on every thread as a wavefront that keeps the raster order's
// reads (canonical_node_pass.h).
#pragma once

#include <cstdint>

#include <kestrel/stereo.h>
#include <opencv2/core.hpp>

namespace kestrel::detail {

constexpr int kCanonicalIterations = 5;

// Where a run spends its time, for the benchmarks (bench/canonical_profile):
// wall seconds on a monotonic clock, summed over the iterations. The solver
// fills one when its caller hands it one; nothing in a run depends on it.
struct CanonicalProfile {
  int threads = 1;            // the team's size (1 on the reference path)
  double costSeconds = 0;     // the cost volume and, with edge weights, the edge tables
  double nodeSeconds = 0;     // the node passes
  double edgeSeconds = 0;     // the horizontal- and vertical-edge passes
  double restSeconds = 0;     // the rest of the iterations: copies and energy reports
};

// left and right: 8-bit three-channel images of one size (already checked).
// On the reference path every message is computed by the reference kernels
// on one thread; otherwise by the accelerated kernels on options.threads
// threads, which give the same bits. Where given, `profile` gets where the
// run spent its time.
Result runCanonicalSolver(const cv::Mat& left, const cv::Mat& right, const Options& options,
                          Observer& observer, CanonicalProfile* profile = nullptr);

// Bytes of the arrays and images held at the peak of runCanonicalSolver for
// a pair of rows x cols pixels, the two input images included (every byte
// that grows with the pair). The options are resolved (candidates filled in).
std::uint64_t estimateCanonicalSolverBytes(int rows, int cols, const Options& options);

// Process-wide counts of the edge messages computed on the accelerated path,
// and of those among them whose inputs did not allow the exact two-stage
// minimum and were computed by the reference kernel.
struct CanonicalEdgeStats {
  uint64_t acceleratedMessages;
  uint64_t referenceFallbacks;
};
CanonicalEdgeStats canonicalEdgeStats();

}  // namespace kestrel::detail
