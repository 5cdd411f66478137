// kestrel::applyPreset: the named sets of options.
#include <kestrel/stereo.h>

namespace kestrel {

void applyPreset(Preset preset, Options& options) {
  if (preset != Preset::Real) return;
  // Each value chosen by the ablation on the four shared pairs (README,
  // "Real pairs: the ablation"): the best mean over the pairs that lost
  // badly on none of them.
  options.cost = MatchingCost::AdCensus;
  options.censusWindow = cv::Size(7, 7);
  options.colourLambda = 10.0;
  options.censusLambda = 30.0;
  options.border = LeftBorder::Clamp;
  options.smoothnessWeight = 0.1875;
  options.truncation = 4;
  options.edgeWeights = true;
  options.edgeThreshold = 16;
  options.edgeFactor = 0.75;
  options.keepBest = true;
  options.occlusions = Occlusions::Fill;
  options.subpixel = true;
}

}  // namespace kestrel
