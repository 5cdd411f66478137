// Labelling energy: data cost of every pixel's label plus the smoothness term
// of every pair of horizontal or vertical neighbours, each pair counted once
// with the term of its edge (core/edge_smoothness.h; the run's one table
// without edge weights).
//
// The terms enter one extended-precision accumulator in raster order: for
// each pixel its data cost, then its right pair, then its lower pair. Another
// order changes the last digits of the printed energy.
#pragma once

#include <cassert>

#include "core/edge_smoothness.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

// Energy of a labelling given as one label per pixel through label(r, c),
// over the rows and columns of the costs, with the smoothness term of each
// edge. Every label is one of the costs' 0 .. N-1: the winner-take-all choice of
// the solvers always finds one, as the bound on W keeps every belief finite.
template <typename LabelAt>
double labellingEnergyOf(const CostVolume& costs, LabelAt label,
                         const EdgeSmoothness& smoothness) {
  long double energy = 0.0L;
  for (int r = 0; r < costs.rows; ++r) {
    for (int c = 0; c < costs.cols; ++c) {
      const int l = label(r, c);
      assert(l >= 0 && l < costs.depth);
      energy += costs(r, c, l);
      if (c < costs.cols - 1) energy += smoothness.horizontal(r, c)(l, label(r, c + 1));
      if (r < costs.rows - 1) energy += smoothness.vertical(r, c)(l, label(r + 1, c));
    }
  }
  return static_cast<double>(energy);
}

// Energy of a disparity map (labels truncated toward zero) against the costs.
double labellingEnergy(const DisparityMap& labels, const CostVolume& costs,
                       const EdgeSmoothness& smoothness);

}  // namespace kestrel::detail
