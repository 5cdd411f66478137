// The labelling of the canonical solver: at every pixel, rows outermost, the
// label of least belief over all 16 labels (belief as pixelBelief: cost plus
// the incoming node messages, each partial sum rounded to single precision;
// ties to the lower label, leastBeliefLabel).
#pragma once

#include <opencv2/core.hpp>

#include "core/stereo_types.h"

namespace kestrel::detail {

// New CV_32SC1 image of the costs' size holding the label of each pixel.
cv::Mat canonicalLabelling(const NodeMessageFields& messages, const CostVolume& costs);

}  // namespace kestrel::detail
