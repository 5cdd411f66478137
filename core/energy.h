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
// over rows x cols pixels, dataCost(r, c) giving the data cost of pixel
// (r, c) at its label, with the smoothness term of each edge. Every label is
// one of 0 .. N-1: the winner-take-all choice of the solvers always finds
// one, as the bound on W keeps every belief finite.
template <typename DataCostAt, typename LabelAt>
double labellingEnergyOf(int rows, int cols, DataCostAt dataCost, LabelAt label,
                         const EdgeSmoothness& smoothness) {
  long double energy = 0.0L;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const int l = label(r, c);
      energy += dataCost(r, c);
      if (c < cols - 1) energy += smoothness.horizontal(r, c)(l, label(r, c + 1));
      if (r < rows - 1) energy += smoothness.vertical(r, c)(l, label(r + 1, c));
    }
  }
  return static_cast<double>(energy);
}

// The same against a cost volume holding every label.
template <typename LabelAt>
double labellingEnergyOf(const CostVolume& costs, LabelAt label,
                         const EdgeSmoothness& smoothness) {
  return labellingEnergyOf(
      costs.rows, costs.cols,
      [&](int r, int c) {
        const int l = label(r, c);
        assert(l >= 0 && l < costs.depth);
        return costs(r, c, l);
      },
      label, smoothness);
}

// Energy of a disparity map (labels truncated toward zero) against the costs.
double labellingEnergy(const DisparityMap& labels, const CostVolume& costs,
                       const EdgeSmoothness& smoothness);

}  // namespace kestrel::detail
