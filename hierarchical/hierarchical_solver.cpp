#include "hierarchical/hierarchical_solver.h"

#include <cassert>
#include <initializer_list>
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
#include "hierarchical/compact_edge_fields.h"
#include "hierarchical/accelerated_level_iterations.h"
#include "hierarchical/level_iterations.h"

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

// propagateCandidates with the coarse rows split into one block per thread
// of the team (each parent marks only its own children).
void propagateCandidatesOn(ThreadTeam& team, int n, const LevelState& coarse,
                           const CostVolume& coarseCosts, LabelMask& fineMask,
                           const CostVolume& fineCosts) {
  BeliefField beliefs = computeBeliefField(coarse.mask, coarseCosts, coarse.nodes);
  team.runRowBlocks(coarseCosts.rows, 1, [&](int first, int last) {
    propagateCandidatesRows(n, coarse.mask, beliefs, fineMask, fineCosts, first, last);
  });
  releasePixelArray(beliefs);
}

// initMessagesFromCoarse on compact edge fields, with the coarse rows split
// into one block per thread of the team (the blocks write disjoint entries).
void initMessagesFromCoarseOn(ThreadTeam& team, const LevelState& coarse, LevelState& fine) {
  team.runRowBlocks(coarse.mask.rows, 1, [&](int first, int last) {
    initMessagesFromCoarseRows(fine.mask, coarse.mask, coarse.nodes, coarse.edges, fine.nodes,
                               fine.edges, first, last);
  });
}

// Maps the pages of the given fields that are not mapped yet, one share of
// each per thread: the kernel maps and zeroes them far faster in bulk than
// one fault at a time.
void populateFields(ThreadTeam& team, std::initializer_list<const PixelArray<float>*> fields) {
  team.runParts([&](int t) {
    for (const PixelArray<float>* field : fields) populatePixelArray(*field, t, team.threadCount());
  });
}

// A level touches nearly every page of its message fields. Mapped before
// the coarse level's messages are copied in: the pages that copy writes
// (the node fields and the horizontal-edge fields, written at every other
// pixel of each row, and the even rows of the vertical-edge fields), so that
// mapping them early does not raise the peak. Mapped once the coarse set is
// released: the rest of the vertical-edge fields.
void populateBeforeInit(ThreadTeam& team, const LevelState& set) {
  populateFields(team, {&set.nodes.fromBelow, &set.nodes.fromAbove, &set.nodes.fromRight,
                        &set.nodes.fromLeft, &set.edges.edgeFromBelow, &set.edges.edgeFromAbove});
  const EdgeMessageField& right = set.edges.edgeFromRight;
  const std::size_t rowBytes = static_cast<std::size_t>(right.cols) * right.depth * sizeof(float);
  team.runParts([&](int t) {
    for (int r = 2 * t; r < right.rows; r += 2 * team.threadCount()) {
      for (const EdgeMessageField* field : {&set.edges.edgeFromRight, &set.edges.edgeFromLeft}) {
        populatePages(field->at(r, 0), rowBytes, 0, 1);
      }
    }
  });
}
void populateAfterInit(ThreadTeam& team, const LevelState& set) {
  populateFields(team, {&set.edges.edgeFromRight, &set.edges.edgeFromLeft});
}

// What one level of a run works on.
struct LevelRun {
  int level;
  const CostPyramid& costs;  // every level's; the level's own and the one above are read
  int count;                 // n_l of the schedule
  const EdgeSmoothness& smoothness;  // the term of every edge of the level
  const LevelProgress& progress;
};

// One level on the reference path, on the calling thread: full edge fields,
// candidates and messages seeded from `coarse` (the state of level l + 1,
// released here; unused at the coarsest level), then the level's
// iterations. Leaves the level's state in `current`.
void runReferenceLevel(const LevelRun& run, LevelState& coarse, LevelState& current) {
  const CostVolume& levelCosts = run.costs[run.level];
  current = createLevelState(levelCosts.rows, levelCosts.cols, levelCosts.depth);
  if (run.level == kLevelCount - 1) {
    selectCandidatesByCost(levelCosts, run.count, current.mask);
  } else {
    propagateCandidates(run.count, coarse.mask, run.costs[run.level + 1], coarse.nodes,
                        current.mask, levelCosts);
    initMessagesFromCoarse(current.mask, coarse.mask, coarse.nodes, coarse.edges, current.nodes,
                           current.edges);
    releaseLevelState(coarse);
  }
  runLevelIterations(current.mask, levelCosts, current.nodes, current.edges, run.smoothness,
                     run.progress);
}

// The same level on the accelerated path, on the team: the edge fields are
// created once the mask is known, in the compact layout
// (compact_edge_fields.h), and their pages mapped around the seeding.
void runAcceleratedLevel(ThreadTeam& team, const LevelRun& run, LevelState& coarse,
                         LevelState& current) {
  const CostVolume& levelCosts = run.costs[run.level];
  const bool coarsest = run.level == kLevelCount - 1;
  current.mask = createPixelArray<uint8_t>(levelCosts.rows, levelCosts.cols, levelCosts.depth);
  current.nodes = createNodeMessageFields(levelCosts.rows, levelCosts.cols, levelCosts.depth);
  if (coarsest) {
    selectCandidatesByCost(levelCosts, run.count, current.mask);
  } else {
    propagateCandidatesOn(team, run.count, coarse, run.costs[run.level + 1], current.mask,
                          levelCosts);
  }
  current.edges = createCompactEdgeMessageFields(levelCosts.rows, levelCosts.cols,
                                                 compactEdgeStride(current.mask));
  populateBeforeInit(team, current);
  if (!coarsest) {
    initMessagesFromCoarseOn(team, coarse, current);
    releaseLevelState(coarse);
  }
  populateAfterInit(team, current);
  runAcceleratedLevelIterations(current.mask, levelCosts, current.nodes, current.edges,
                                run.smoothness, team, run.progress);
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

}  // namespace

Result runHierarchicalSolver(const cv::Mat& left, const cv::Mat& right, const Options& options,
                             Observer& observer, RunProfile* profile) {
  RunProfile unused;
  RunProfile& times = profile != nullptr ? *profile : unused;
  Result result;
  const int labels = options.disparities;
  const std::vector<int>& counts = options.candidates;
  const SmoothnessTables tables = smoothnessTablesOf(options);
  // 1. Preparation; the run timer excludes the Lab conversion. The
  // accelerated path runs on one team of threads for the whole run, the cost
  // volume included; the reference one on the calling thread alone.
  const CostSettings costSettings = costSettingsOf(options);
  CostImages prepared = convertForCost(left, right, costSettings);
  const Stopwatch runTimer;
  const bool accelerated = !options.referencePath;
  std::optional<ThreadTeam> team;
  if (accelerated) team.emplace(options.threads);
  times.threads = accelerated ? options.threads : 1;
  CostPyramid costs;
  costs[0] = computeMatchingCosts(std::move(prepared), labels, costSettings,
                                  accelerated ? &*team : nullptr);

  // 2. Coarser levels, and the table of every edge of every level.
  buildCostPyramid(costs);
  std::array<EdgeTableField, kLevelCount> edgeTables;  // with edge weights only
  if (options.edgeWeights) edgeTables = edgeTablePyramid(left, options.edgeThreshold);
  times.costSeconds = runTimer.seconds();
  // The levels ask for stop requests within their passes; the run asks
  // before them too.
  RunStop(observer).check();

  // 3. Candidate counts.
  observer.onCandidateCounts(counts);

  // 4. Levels from the coarsest to full resolution.
  LevelState coarse;  // the state of level l + 1
  LevelState current;
  BestLabelling best;  // of level 0, with options.keepBest
  for (int l = kLevelCount - 1; l >= 0; --l) {
    const Stopwatch levelTime;
    observer.onLevelStart(l, costs[l].rows, costs[l].cols);
    LevelProfile& levelProfile = times.levels[l];
    levelProfile.rows = costs[l].rows;
    levelProfile.cols = costs[l].cols;
    const LevelProgress progress{observer, l, result.trace,
                                 options.keepBest && l == 0 ? &best : nullptr, &levelProfile};
    const EdgeSmoothness smoothness(tables, edgeTables[l]);
    const LevelRun run{l, costs, counts[l], smoothness, progress};
    if (accelerated) {
      runAcceleratedLevel(*team, run, coarse, current);
    } else {
      runReferenceLevel(run, coarse, current);
    }
    levelProfile.stride = accelerated ? current.edges.messageRows : labels;
    levelProfile.seconds = levelTime.seconds();
    if (l > 0) coarse = std::move(current);
  }
  const Stopwatch finalTime;

  // 5.-6. Final labelling of level 0: the last one, or the best one kept.
  BeliefField beliefs = computeBeliefField(current.mask, costs[0], current.nodes);
  DisparityMap finalLabels = selectDisparities(beliefs, current.mask);
  const EdgeSmoothness finest(tables, edgeTables[0]);
  if (options.keepBest) {
    assert(!best.labels.empty());  // the level's initial report offered its labelling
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
  observer.onFinish(result);
  return result;
}

}  // namespace kestrel::detail
