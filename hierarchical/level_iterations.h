// GBP iterations at one pyramid level over each pixel's candidate labels.
//
// An iteration is three passes over the level's eight message fields: the
// node pass, in place on the live fields (update positions and sweeps in
// core/message_positions.h), then the horizontal-edge and the vertical-edge
// pass, which read node messages from working copies taken at the start of
// the iteration. After each iteration the energy of the winner-take-all
// labelling of the beliefs is reported; the level stops after the first
// iteration that raises it (an equal energy goes on), or after
// kMaxLevelIterations iterations. Nothing is undone when the energy rises.
//
// Both paths of the hierarchical solver run the same loop (iterateLevel)
// with their own passes and energy report: runLevelIterations on the
// reference path, runAcceleratedLevelIterations on the accelerated one.
#pragma once

#include <limits>
#include <vector>

#include <kestrel/stereo.h>
#include <opencv2/core.hpp>

#include "core/edge_smoothness.h"
#include "core/stereo_types.h"
#include "core/stopwatch.h"
#include "hierarchical/run_profile.h"

namespace kestrel::detail {

constexpr int kMaxLevelIterations = 10;

// The labelling of least energy among those a level reports (the initial
// one and the one after each iteration; Options::keepBest): a copy of its
// labels, replaced whenever an energy is at most the least so far, so of
// equal energies the later labelling is kept.
struct BestLabelling {
  double energy = std::numeric_limits<double>::infinity();
  cv::Mat labels;  // CV_32SC1, the level's size; empty until the first offer

  // Keeps the labelling label(r, c) of rows x cols pixels if its energy is
  // at most the least so far.
  template <class LabelAt>
  void offer(double labellingEnergy, int rows, int cols, LabelAt label) {
    if (!(labellingEnergy <= energy)) return;
    energy = labellingEnergy;
    labels.create(rows, cols, CV_32SC1);
    for (int r = 0; r < rows; ++r) {
      int32_t* row = labels.ptr<int32_t>(r);
      for (int c = 0; c < cols; ++c) row[c] = label(r, c);
    }
  }
};

// Where the progress of one level goes: its observer events and the run's
// trace, which gets one record per iteration, and, where given, the best
// labelling of the level, which every energy report offers its labelling,
// and, where given, the level's profile, which gets the count and time of
// its iterations and the time of their node and edge updates.
struct LevelProgress {
  Observer& observer;
  int level;
  std::vector<IterationRecord>& trace;
  BestLabelling* best = nullptr;
  LevelProfile* profile = nullptr;
};

// The level loop: energy() reports the energy of the current labelling,
// runIteration() runs one iteration's passes (copies included). The record of
// an iteration holds the time of runIteration alone.
template <class LevelEnergy, class RunIteration>
void iterateLevel(const LevelProgress& progress, LevelEnergy energy, RunIteration runIteration) {
  double previous = energy();
  progress.observer.onInitialEnergy(progress.level, previous);
  for (int i = 0; i < kMaxLevelIterations; ++i) {
    progress.observer.onIterationStart(progress.level, i);
    const Stopwatch stopwatch;
    runIteration();
    const double seconds = stopwatch.seconds();
    if (progress.profile != nullptr) {
      ++progress.profile->iterations;
      progress.profile->passSeconds += seconds;
    }
    const IterationRecord record{progress.level, i, energy(), seconds};
    progress.trace.push_back(record);
    progress.observer.onIterationEnd(record);
    if (record.energy > previous) break;
    previous = record.energy;
  }
}

// The reference path: the kernels of node_message.h and edge_message.h over
// full edge fields (N x N entries per message), on the calling thread. The
// mask and the costs have depth N = smoothness.labels(); smoothness gives
// the term of every edge of the level, which the kernels and the energy
// reports use.
void runLevelIterations(const LabelMask& mask, const CostVolume& costs, NodeMessageFields& nodes,
                        EdgeMessageFields& edges, const EdgeSmoothness& smoothness,
                        const LevelProgress& progress);

}  // namespace kestrel::detail
