// The matching costs of both solvers (kestrel::MatchingCost) and the rule at
// the left border (kestrel::LeftBorder): the level-0 cost volume of a run.
//
// cost(r, c, d) of left pixel (r, c) and right pixel (r, c - d), N labels:
//   Lab        min(colourDistance of the smoothed Lab images, 30) * 0.87
//              (core/cost_volume.h)                                  0 .. 26.1
//   Intensity  min(intensityDistance of the loaded images, 30) * 0.87
//              (core/intensity_cost.h)                               0 .. 26.1
//   Census     H = hammingDistance of the census bit strings of the
//              loaded images' intensity (core/census.h)              0 .. B
//   AdCensus   censusTerm[H] + colourTerm[s], s the sum of the three
//              channels' absolute differences of the loaded images    0 .. 2
// with B = window width x height - 1 and the terms of AdCensus
//   censusTerm[H] = float(1 - exp(-H / censusLambda))
//   colourTerm[s] = float(1 - exp(-(s / 3) / colourLambda))
// evaluated once per run in double precision (as -expm1(-x)) and rounded
// once. Where c - d < 0 the border rule decides (referenceCostVolume).
//
// Two paths, the same bits: the reference path builds the volume as the
// definitions read, on the calling thread (referenceCostVolume over the pixel
// costs); the accelerated path splits the rows over the solver's thread team,
// and for Census and AdCensus runs the row kernels of core/census_kernels.h
// under the selected kernel policy.
#pragma once

#include <cstdint>
#include <vector>

#include <kestrel/stereo.h>
#include <opencv2/core.hpp>

#include "core/census.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

class ThreadTeam;

// The cost options of a run, the solver's own cost resolved.
struct CostSettings {
  MatchingCost cost = MatchingCost::Lab;  // never SolverDefault
  LeftBorder border = LeftBorder::Zero;
  cv::Size censusWindow{7, 7};
  double colourLambda = 10.0;
  double censusLambda = 30.0;
};

// The settings of a run's options (checked): SolverDefault becomes Lab for
// the hierarchical solver, Intensity for the canonical one.
CostSettings costSettingsOf(const Options& options);

// AdCensus's two terms as tables over their whole numbers (see above).
struct AdCensusTerms {
  std::vector<float> census;  // B + 1 entries, H = 0 .. B
  std::vector<float> colour;  // 766 entries, s = 0 .. 765
};
AdCensusTerms adCensusTerms(const CostSettings& settings);

// B of a census window: its pixels but the centre.
int censusBits(cv::Size window);

// The most a cost can be, the Cap rule's cost: truncatedCost(30) for Lab and
// Intensity, float(B) for Census, censusTerm[B] + colourTerm[765] for
// AdCensus.
float costCap(const CostSettings& settings);

// The images a cost reads, as far as they are prepared before the solver's
// timer starts: the Lab images (not yet smoothed) for Lab, the loaded images
// themselves (not copied) otherwise.
struct CostImages {
  cv::Mat left;
  cv::Mat right;
};
CostImages convertForCost(const cv::Mat& left, const cv::Mat& right,
                          const CostSettings& settings);

// The level-0 cost volume, N = labels, of the images convertForCost gave (it
// releases them before it returns). team == nullptr: the reference path;
// otherwise the accelerated path on the team. The same bits either way.
CostVolume computeMatchingCosts(CostImages images, int labels, const CostSettings& settings,
                                ThreadTeam* team);

// The cost of any left pixel and label without a volume: cost(r, c, d) is bit
// for bit cell (r, c, d) of computeMatchingCosts' volume (the same pixel
// cost and border rule), so that a solver can take the costs of the labels
// it needs where it needs them instead of N per pixel. Made from the images
// convertForCost gave, which it prepares as the volume does (Lab smoothed,
// census strings of both images), on the team; then read-only, so any
// number of threads may ask at once.
class PixelCosts {
 public:
  PixelCosts(CostImages images, int labels, const CostSettings& settings, ThreadTeam& team);

  int labels() const { return labels_; }
  int rows() const { return left_.rows; }
  int cols() const { return left_.cols; }
  float operator()(int r, int c, int d) const;

 private:
  float pairCost(int r, int c, int m) const;

  CostSettings settings_;
  int labels_;
  float cap_;
  cv::Mat left_, right_;
  CensusImage leftBits_, rightBits_;
  AdCensusTerms terms_;
};

// Bytes of what the cost volume is built from beyond the two input images
// and the volume itself, for a pair of rows x cols pixels (an upper bound):
// Lab's two prepared images and the copy their smoothing works on; nothing
// for Intensity; for Census the two bit-string images and the working bytes
// of one transform, for AdCensus also the two images of packed channels.
std::uint64_t costPreparationBytes(int rows, int cols, const CostSettings& settings);

}  // namespace kestrel::detail
