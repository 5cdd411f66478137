// The levels of the accelerated path, kept at their candidate stride.
//
// A level holds nothing per label but for its candidates (compact_fields.h):
// its candidate lists, the data costs of its candidates, and its node and
// edge fields, which live in the run's LevelPool (level_pool.h). No level
// ever holds a cost for every label: the costs of a pixel come from the
// run's PixelCosts (core/matching_costs.h) when the level is made, for the
// labels it may take, i.e. its parent's candidates (every label at the
// coarsest level). So the state of a level is
//   lists     a count and S labels per pixel
//   costs     S floats per pixel
//   nodes     4 S floats per pixel      (pool)
//   edges     4 S^2 floats per pixel    (pool)
// with S the level's stride; the node fields' working copies (4 S floats
// per pixel) take the pool's other end during the iterations.
//
// Every step gives the values of the reference path's full arrays at the
// candidates: the costs are the cost volume's cells (a coarse pixel's are
// those of the level-0 pixel whose costs the pyramid gives it,
// hierarchical_solver.h), the candidates those propagateCandidates marks
// (candidates.h), the seeding that of initMessagesFromCoarse
// (coarse_to_fine.h), and the final labelling that of the reference beliefs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <kestrel/stereo.h>

#include "core/edge_smoothness.h"
#include "core/label_lists.h"
#include "core/matching_costs.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

class LevelPool;
class ThreadTeam;

struct CompactLevelState {
  LabelListField lists;     // the candidates of every pixel
  CostVolume costs;         // depth S: the data cost of each candidate
  NodeMessageFields nodes;  // depth S, in the pool
  EdgeMessageFields edges;  // compact at S, in the pool
};

// Releases the state (the fields' storage stays with the pool).
void releaseCompactLevelState(CompactLevelState& state);

// The level-0 rows (or columns) whose costs the rows (columns) of level
// `level` hold, for a level-0 size of `size` rows (columns): row I of level
// l + 1 holds what row min(2I + 1, rows_l - 1) of level l holds.
std::vector<int> levelSources(int size, int level);

// Pool bytes a run needs: for every level l, its fields at stride S_l
// alongside the larger of the coarser level's fields and its own working
// copies; strides and sizes per level.
std::uint64_t levelPoolBytes(const std::array<int, 5>& rows, const std::array<int, 5>& cols,
                             const std::array<int, 5>& strides);

// One level of the accelerated path.
struct CompactLevelInputs {
  int level;
  int rows, cols;
  const std::vector<int>& rowSources;  // levelSources of the level
  const std::vector<int>& colSources;
  int count;                           // n_l of the schedule
  bool coarsest;
};

// Makes level l's state in `current`: its candidates (at the coarsest level
// the n_l labels of least cost, else propagated from `coarse` and its
// beliefs), their costs, its fields in the pool, seeded from `coarse`,
// which is released once it is read. On the team.
void prepareCompactLevel(const CompactLevelInputs& in, const PixelCosts& pixelCosts,
                         LevelPool& pool, ThreadTeam& team, CompactLevelState& coarse,
                         CompactLevelState& current);

// The belief of label d at pixel (r, c) of a compact level (the cost and the
// four incoming messages, as computeBeliefField adds them), where d is one
// of the pixel's candidates; none where it is not.
std::optional<float> compactBeliefOf(const CompactLevelState& state, int r, int c, int d);

// The final labelling of a compact level: per pixel the label of the first
// candidate of least belief (selectDisparities on the reference beliefs),
// as a CV_32SC1 image, and its energy.
cv::Mat compactFinalLabels(const CompactLevelState& state, ThreadTeam& team,
                           const EdgeSmoothness& smoothness, double& energy);

}  // namespace kestrel::detail
