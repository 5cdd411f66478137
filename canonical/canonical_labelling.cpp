#include "canonical/canonical_labelling.h"

#include <cassert>
#include <vector>

#include "core/beliefs.h"

namespace kestrel::detail {

cv::Mat canonicalLabelling(const NodeMessageFields& messages, const CostVolume& costs) {
  cv::Mat labels(costs.rows, costs.cols, CV_32SC1);
  const std::vector<uint8_t> every(static_cast<std::size_t>(costs.depth), 1);
  for (int r = 0; r < costs.rows; ++r) {
    int32_t* row = labels.ptr<int32_t>(r);
    for (int c = 0; c < costs.cols; ++c) {
      row[c] = leastBeliefLabel(every.data(), costs.depth,
                                [&](int k) { return pixelBelief(costs, messages, r, c, k); });
      // Every label is a candidate, and the bound on W keeps its belief finite.
      assert(row[c] >= 0 && row[c] < costs.depth);
    }
  }
  return labels;
}

}  // namespace kestrel::detail
