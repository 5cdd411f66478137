// Energy report and result of the canonical solver in one operation.
//
// For every pixel, rows outermost, the label of least belief over all 16
// labels (belief as pixelBelief: cost plus the incoming node messages, each
// partial sum rounded to single precision; ties to the lower label). Prints
// "energy: " E and an end of line (newline and flush), E the labelling energy
// of labellingEnergyOf (extended-precision accumulator, raster order).
#pragma once

#include <opencv2/core.hpp>

#include "core/stereo_types.h"

namespace stereo {

// Returns a new 8-bit one-channel image of the costs' size holding 16 x the
// label of each pixel (0, 16, ..., 240), owned by the caller.
cv::Mat canonicalLabelling(const NodeMessageFields& messages, const CostVolume& costs);

}  // namespace stereo
