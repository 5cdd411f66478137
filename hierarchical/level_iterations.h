// GBP iterations at one pyramid level over each pixel's candidate labels.
#pragma once

#include "core/stereo_types.h"

namespace stereo {

constexpr int kMaxLevelIterations = 10;

// Runs iterations (node pass, horizontal-edge pass, vertical-edge pass) until
// the labelling energy rises or kMaxLevelIterations have run, updating the
// message fields in place and printing one progress line per iteration.
void runLevelIterations(const LabelMask& mask, const CostVolume& costs, NodeMessageFields& nodes,
                        EdgeMessageFields& edges);

}  // namespace stereo
