/*
 * Computes the energy of a float disparity map against its costs, reading each label from channel
 * 0.
 */
#include "core/energy.h"

namespace kestrel::detail {

double labellingEnergy(const DisparityMap& labels, const CostVolume& costs,
                       const EdgeSmoothness& smoothness) {
  return labellingEnergyOf(costs, [&labels](int r, int c) {
    // The int cast truncates toward zero, so 3.9 is read as label 3.
    return static_cast<int>(labels(r, c, 0));
  }, smoothness);
}

}  // namespace kestrel::detail
