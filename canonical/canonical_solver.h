// The canonical solver of gbp_stereo: generalized belief propagation on the
// region graph of 2x2 clusters at full resolution, over all 16 labels at
// every pixel, with exact message minima, for a fixed kCanonicalIterations.
//
// Each iteration: energy report, copy of the four node fields into their
// working copies, node pass (in place, raster order, sequential), horizontal-
// edge pass, vertical-edge pass (each two sweeps of one row or column parity),
// energy report. Standard output, per iteration, one line each:
//   "energy: " E_i, "itr: " i, "1", "2", "3", "energy: " E_i+1, "duration: " T "s"
// and after the last iteration "energy: " E_5 once more.
//
// No update of an edge sweep reads a message written by another update of the
// same sweep, so each sweep is split into a fixed number of row blocks run in
// parallel; every message is a function of values fixed before the sweep, so
// the result does not depend on the split or on the number of cores.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

#include "core/stereo_program.h"

namespace stereo {

constexpr int kCanonicalIterations = 5;

// right and left: 8-bit three-channel images of one size. Returns a new 8-bit
// one-channel image holding 16 x the final label of every pixel. With
// settings.referencePath every message is computed by the literal kernels;
// otherwise by the fast kernels, which give the same bits.
cv::Mat runCanonicalSolver(const cv::Mat& right, const cv::Mat& left,
                           const SolverSettings& settings);

// Process-wide counts of the edge messages computed on the fast path, and of
// those among them whose inputs did not allow the exact two-stage minimum and
// were computed literally.
struct CanonicalEdgeStats {
  uint64_t fastPathMessages;
  uint64_t literalFallbacks;
};
CanonicalEdgeStats canonicalEdgeStats();

}  // namespace stereo
