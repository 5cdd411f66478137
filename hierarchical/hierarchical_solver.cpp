#include "hierarchical/hierarchical_solver.h"

#include <cassert>
#include <optional>
#include <utility>
#include <vector>

#include "core/beliefs.h"
#include "core/labelling.h"
#include "core/matching_costs.h"
#include "core/run_stop.h"
#include "core/thread_team.h"
#include "core/stopwatch.h"
#include "core/subpixel.h"
#include "hierarchical/candidates.h"
#include "hierarchical/coarse_to_fine.h"
#include "hierarchical/compact_fields.h"
#include "hierarchical/accelerated_level_iterations.h"
#include "hierarchical/accelerated_levels.h"
#include "hierarchical/level_iterations.h"
#include "hierarchical/level_pool.h"

namespace kestrel::detail {

LevelState createLevelState(int rows, int cols, int labels) {
  LevelState set;
  set.mask = createPixelArray<uint8_t>(rows, cols, labels);
  set.nodes = createNodeMessageFields(rows, cols, labels);
  set.edges = createEdgeMessageFields(rows, cols, labels);
  return set;
}

void releaseLevelState(LevelState& set) {
  releasePixelArray(set.mask);
  releaseNodeMessageFields(set.nodes);
  releaseEdgeMessageFields(set.edges);
}

void buildCostPyramid(CostPyramid& pyramid) {
  for (int l = 0; l + 1 < kLevelCount; ++l) pyramid[l + 1] = halveCostVolume(pyramid[l]);
}

std::array<EdgeTableField, kLevelCount> edgeTablePyramid(const cv::Mat& left, int threshold) {
  std::array<EdgeTableField, kLevelCount> fields;
  PixelArray<uint8_t> colours = colourArrayOf(left);
  for (int l = 0; l < kLevelCount; ++l) {
    if (l > 0) colours = halvePixelArray(colours);
    fields[l] = edgeTableFieldOf(colours, threshold);
  }
  return fields;
}

namespace {

// What one level of a run works on.
struct LevelRun {
  int level;
  int count;                         // n_l of the schedule
  const EdgeSmoothness& smoothness;  // the term of every edge of the level
  const LevelProgress& progress;
};

// One level on the reference path, on the calling thread: full fields,
// candidates and messages seeded from `coarse` (the state of level l + 1,
// released here; unused at the coarsest level), then the level's
// iterations. Leaves the level's state in `current`.
void runReferenceLevel(const LevelRun& run, const CostPyramid& costs, LevelState& coarse,
                       LevelState& current) {
  const CostVolume& levelCosts = costs[run.level];
  current = createLevelState(levelCosts.rows, levelCosts.cols, levelCosts.depth);
  if (run.level == kLevelCount - 1) {
    selectCandidatesByCost(levelCosts, run.count, current.mask);
  } else {
    propagateCandidates(run.count, coarse.mask, costs[run.level + 1], coarse.nodes, current.mask,
                        levelCosts);
    initMessagesFromCoarse(current.mask, coarse.mask, coarse.nodes, coarse.edges, current.nodes,
                           current.edges);
    releaseLevelState(coarse);
  }
  runLevelIterations(current.mask, levelCosts, current.nodes, current.edges, run.smoothness,
                     run.progress);
}

// The sizes of the levels of a pair of rows x cols pixels.
struct LevelSizes {
  std::array<int, kLevelCount> rows, cols;
};
LevelSizes levelSizesOf(int rows, int cols) {
  LevelSizes sizes;
  for (int l = 0; l < kLevelCount; ++l) {
    sizes.rows[l] = rows;
    sizes.cols[l] = cols;
    rows = (rows + 1) / 2;
    cols = (cols + 1) / 2;
  }
  return sizes;
}

// Runs levels kLevelCount - 1 .. 0 in turn: runLevel(run) with each level's
// progress (observer events, trace, best labelling at level 0, profile).
template <class RunLevel>
void runLevels(const LevelSizes& sizes, const Options& options, const SmoothnessTables& tables,
               const std::array<EdgeTableField, kLevelCount>& edgeTables, Observer& observer,
               Result& result, BestLabelling& best, RunProfile& times, RunLevel runLevel) {
  for (int l = kLevelCount - 1; l >= 0; --l) {
    const Stopwatch levelTime;
    observer.onLevelStart(l, sizes.rows[l], sizes.cols[l]);
    LevelProfile& levelProfile = times.levels[l];
    levelProfile.rows = sizes.rows[l];
    levelProfile.cols = sizes.cols[l];
    const LevelProgress progress{observer, l, result.trace,
                                 options.keepBest && l == 0 ? &best : nullptr, &levelProfile};
    const EdgeSmoothness smoothness(tables, edgeTables[l]);
    levelProfile.stride = runLevel(LevelRun{l, options.candidates[l], smoothness, progress});
    levelProfile.seconds = levelTime.seconds();
  }
}

// The strides the accelerated path's levels can have under a schedule: of
// the most candidates a pixel of each level can hold.
std::array<int, kLevelCount> strideBounds(const Options& options) {
  const std::vector<int> bounds = candidateCountBounds(options.candidates, options.disparities);
  std::array<int, kLevelCount> strides{};
  for (int l = 0; l < kLevelCount; ++l) strides[l] = labelListStride(bounds[l]);
  return strides;
}

// The values the sub-pixel step of pixel (r, c) with label d reads
// (1 <= d <= N - 2): the final beliefs of d - 1, d and d + 1 where all three
// are candidates of level 0 (d always is); none where d - 1 or d + 1 is not,
// and the label stays (the data costs of the three, the values at hand
// there, are of another scale and refine worse than leaving the label:
// Options::subpixel).
std::optional<LabelTriple> subpixelTriple(const BeliefField& beliefs, const LabelMask& mask,
                                          int r, int c, int d) {
  const uint8_t* candidate = mask.at(r, c);
  if (candidate[d - 1] == 0 || candidate[d + 1] == 0) return std::nullopt;
  const float* values = beliefs.at(r, c);
  return LabelTriple{values[d - 1], values[d], values[d + 1]};
}

// The same values on a level of the accelerated path, kept at its candidate
// stride.
std::optional<LabelTriple> compactSubpixelTriple(const CompactLevelState& state, int r, int c,
                                                 int d) {
  const std::optional<float> below = compactBeliefOf(state, r, c, d - 1);
  const std::optional<float> above = compactBeliefOf(state, r, c, d + 1);
  if (!below || !above) return std::nullopt;
  return LabelTriple{*below, *compactBeliefOf(state, r, c, d), *above};
}

}  // namespace

Result runHierarchicalSolver(const cv::Mat& left, const cv::Mat& right, const Options& options,
                             Observer& observer, RunProfile* profile) {
  RunProfile unused;
  RunProfile& times = profile != nullptr ? *profile : unused;
  Result result;
  const int labels = options.disparities;
  const SmoothnessTables tables = smoothnessTablesOf(options);
  // 1. Preparation; the run timer excludes the Lab conversion. The
  // accelerated path runs on one team of threads for the whole run, the costs
  // included; the reference one on the calling thread alone.
  const CostSettings costSettings = costSettingsOf(options);
  CostImages prepared = convertForCost(left, right, costSettings);
  const Stopwatch runTimer;
  const bool accelerated = !options.referencePath;
  std::optional<ThreadTeam> team;
  if (accelerated) team.emplace(options.threads);
  times.threads = accelerated ? options.threads : 1;
  const LevelSizes sizes = levelSizesOf(left.rows, left.cols);

  // 2. The costs: on the reference path the level-0 cost volume and the
  // coarser levels halved from it; on the accelerated path what any pixel
  // and label costs, for the levels to take their candidates' costs from.
  // And the table of every edge of every level.
  CostPyramid costs;
  std::optional<PixelCosts> pixelCosts;
  if (accelerated) {
    pixelCosts.emplace(std::move(prepared), labels, costSettings, *team);
  } else {
    costs[0] = computeMatchingCosts(std::move(prepared), labels, costSettings, nullptr);
    buildCostPyramid(costs);
  }
  std::array<EdgeTableField, kLevelCount> edgeTables;  // with edge weights only
  if (options.edgeWeights) edgeTables = edgeTablePyramid(left, options.edgeThreshold);
  times.costSeconds = runTimer.seconds();
  // The levels ask for stop requests within their passes; the run asks
  // before them too.
  RunStop(observer).check();

  // 3. Candidate counts.
  observer.onCandidateCounts(options.candidates);

  // 4. Levels from the coarsest to full resolution, then 5.-6. the final
  // labelling of level 0: the last one, or the best one kept.
  BestLabelling best;  // of level 0, with options.keepBest
  const EdgeSmoothness finest(tables, edgeTables[0]);
  if (accelerated) {
    const std::array<int, kLevelCount> strides = strideBounds(options);
    LevelPool pool(levelPoolBytes(sizes.rows, sizes.cols, strides));
    CompactLevelState coarse;  // the state of level l + 1
    CompactLevelState current;
    runLevels(sizes, options, tables, edgeTables, observer, result, best, times,
              [&](const LevelRun& run) {
                const int l = run.level;
                const std::vector<int> rowSources = levelSources(left.rows, l);
                const std::vector<int> colSources = levelSources(left.cols, l);
                const CompactLevelInputs in{l,          sizes.rows[l], sizes.cols[l], rowSources,
                                            colSources, run.count,     l == kLevelCount - 1};
                prepareCompactLevel(in, *pixelCosts, pool, *team, coarse, current);
                const int stride = current.lists.stride();
                assert(stride <= strides[l]);
                NodeMessageFields copies =
                    pool.takeNodeFields(otherEnd(poolEndOfLevel(l)), in.rows, in.cols, stride, *team);
                runAcceleratedLevelIterations(current.lists, current.costs, current.nodes,
                                              current.edges, run.smoothness, *team, run.progress,
                                              &copies);
                releaseNodeMessageFields(copies);
                if (l > 0) coarse = std::move(current);
                return stride;
              });
    const Stopwatch finalTime;
    double energy = 0;
    cv::Mat finalLabels = compactFinalLabels(current, *team, finest, energy);
    if (options.keepBest) {
      assert(!best.labels.empty());  // the level's initial report offered its labelling
      setLabelling(best.labels, labels, best.energy, result);
    } else {
      setLabelling(finalLabels, labels, energy, result);
    }
    if (options.subpixel) {
      result.subpixel = subpixelMap(result.disparity, labels, [&](int r, int c, int d) {
        return compactSubpixelTriple(current, r, c, d);
      });
    }
    result.seconds = runTimer.seconds();
    releaseCompactLevelState(current);
    pixelCosts.reset();
    for (EdgeTableField& field : edgeTables) releasePixelArray(field);
    times.finalSeconds = finalTime.seconds();
  } else {
    LevelState coarse;  // the state of level l + 1
    LevelState current;
    runLevels(sizes, options, tables, edgeTables, observer, result, best, times,
              [&](const LevelRun& run) {
                runReferenceLevel(run, costs, coarse, current);
                if (run.level > 0) coarse = std::move(current);
                return labels;
              });
    const Stopwatch finalTime;
    BeliefField beliefs = computeBeliefField(current.mask, costs[0], current.nodes);
    DisparityMap finalLabels = selectDisparities(beliefs, current.mask);
    if (options.keepBest) {
      assert(!best.labels.empty());
      setLabelling(best.labels, costs[0], finest, result);
    } else {
      setLabelling(finalLabels, costs[0], finest, result);
    }
    if (options.subpixel) {
      result.subpixel = subpixelMap(result.disparity, labels, [&](int r, int c, int d) {
        return subpixelTriple(beliefs, current.mask, r, c, d);
      });
    }
    // 7. Total duration.
    result.seconds = runTimer.seconds();
    // 8. Release.
    releasePixelArray(beliefs);
    releasePixelArray(finalLabels);
    releaseLevelState(current);
    for (CostVolume& volume : costs) releasePixelArray(volume);
    for (EdgeTableField& field : edgeTables) releasePixelArray(field);
    times.finalSeconds = finalTime.seconds();
  }
  observer.onFinish(result);
  return result;
}

}  // namespace kestrel::detail
