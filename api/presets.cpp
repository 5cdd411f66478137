// kestrel::applyPreset: the named sets of options.
#include <kestrel/stereo.h>

namespace kestrel {

void applyPreset(Preset preset, Options& options) {
  if (preset != Preset::Real) return;
  // The values that gave the fewest bad pixels on the four shared pairs
  // together without losing much on any of them (README, "The ablation").
  // The best labelling and sub-pixel disparities each added bad pixels
  // there, so the preset leaves them off.
  options.cost = MatchingCost::AdCensus;
  options.censusWindow = cv::Size(9, 7);
  options.colourLambda = 10.0;
  options.censusLambda = 30.0;
  options.border = LeftBorder::Clamp;
  options.smoothnessWeight = 0.1875;
  options.truncation = 4;
  options.edgeWeights = true;
  options.edgeThreshold = 16;
  options.edgeFactor = 0.5;
  options.keepBest = false;
  options.occlusions = Occlusions::Fill;
  options.subpixel = false;
}

}  // namespace kestrel
