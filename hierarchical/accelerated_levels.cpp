#include "hierarchical/accelerated_levels.h"

#include <algorithm>

#include "core/beliefs.h"
#include "core/thread_team.h"
#include "hierarchical/accelerated_level_iterations.h"
#include "hierarchical/candidates.h"
#include "hierarchical/coarse_to_fine.h"
#include "hierarchical/compact_fields.h"
#include "hierarchical/level_pool.h"

namespace kestrel::detail {

void releaseCompactLevelState(CompactLevelState& state) {
  state.lists = LabelListField();
  releasePixelArray(state.costs);
  releaseNodeMessageFields(state.nodes);
  releaseEdgeMessageFields(state.edges);
}

std::vector<int> levelSources(int size, int level) {
  std::vector<int> sources(size);
  for (int i = 0; i < size; ++i) sources[i] = i;
  for (int l = 0; l < level; ++l) {
    const int coarse = (static_cast<int>(sources.size()) + 1) / 2;
    std::vector<int> next(coarse);
    for (int I = 0; I < coarse; ++I) {
      next[I] = sources[std::min(2 * I + 1, static_cast<int>(sources.size()) - 1)];
    }
    sources = std::move(next);
  }
  return sources;
}

std::uint64_t levelPoolBytes(const std::array<int, 5>& rows, const std::array<int, 5>& cols,
                             const std::array<int, 5>& strides) {
  std::uint64_t bytes = 0;
  for (std::size_t l = 0; l < rows.size(); ++l) {
    const std::uint64_t copies = nodeFieldsBytes(rows[l], cols[l], strides[l]);
    const std::uint64_t coarser =
        l + 1 < rows.size() ? levelFieldsBytes(rows[l + 1], cols[l + 1], strides[l + 1]) : 0;
    bytes = std::max(bytes, levelFieldsBytes(rows[l], cols[l], strides[l]) +
                                std::max(copies, coarser));
  }
  return bytes;
}

namespace {

// The seeding of a level runs in this many bands of coarse rows: the two
// levels are resident together for about one band.
constexpr int kSeedingBands = 16;

// The coarsest level: every label's cost, the n labels of least cost, then
// the costs of those.
void selectCoarsest(const CompactLevelInputs& in, const PixelCosts& pixelCosts, ThreadTeam& team,
                    CompactLevelState& current) {
  const int labels = pixelCosts.labels();
  CostVolume costs = createPixelArray<float>(in.rows, in.cols, labels);
  team.runRowBlocks(in.rows, 1, [&](int first, int last) {
    for (int r = first; r < last; ++r) {
      for (int c = 0; c < in.cols; ++c) {
        float* cost = costs.at(r, c);
        for (int d = 0; d < labels; ++d) cost[d] = pixelCosts(in.rowSources[r], in.colSources[c], d);
      }
    }
  });
  LabelMask mask = createPixelArray<uint8_t>(in.rows, in.cols, labels);
  selectCandidatesByCost(costs, in.count, mask);
  current.lists = LabelListField(mask);
  releasePixelArray(mask);
  current.costs = compactPixelValues(costs, current.lists);
  releasePixelArray(costs);
}

// A finer level: the coarse level's beliefs and each pixel's costs of its
// parent's candidates rank the candidates (propagateCandidateListsRows);
// the costs of those kept are the level's.
void propagateToLevel(const CompactLevelInputs& in, const PixelCosts& pixelCosts,
                      ThreadTeam& team, const CompactLevelState& coarse,
                      CompactLevelState& current) {
  const LabelListField& parents = coarse.lists;
  const int coarseStride = parents.stride();
  BeliefField beliefs = createPixelArray<float>(parents.rows(), parents.cols(), coarseStride);
  team.runRowBlocks(parents.rows(), 1, [&](int first, int last) {
    for (int R = first; R < last; ++R) {
      for (int C = 0; C < parents.cols(); ++C) {
        float* belief = beliefs.at(R, C);
        for (int i = 0; i < parents.at(R, C).count; ++i) {
          belief[i] = pixelBelief(coarse.costs, coarse.nodes, R, C, i);
        }
      }
    }
  });
  CostVolume parentCosts = createPixelArray<float>(in.rows, in.cols, coarseStride);
  team.runRowBlocks(in.rows, 1, [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      for (int x = 0; x < in.cols; ++x) {
        const LabelList parent = parents.at(y / 2, x / 2);
        float* cost = parentCosts.at(y, x);
        for (int i = 0; i < parent.count; ++i) {
          cost[i] = pixelCosts(in.rowSources[y], in.colSources[x], parent.labels[i]);
        }
      }
    }
  });
  PixelArray<uint8_t> selected = createPixelArray<uint8_t>(in.rows, in.cols, coarseStride);
  team.runRowBlocks(parents.rows(), 1, [&](int first, int last) {
    propagateCandidateListsRows(in.count, parents, beliefs, parentCosts, selected, first, last);
  });
  releasePixelArray(beliefs);
  current.lists = listsOfSelection(parents, selected);
  current.costs = createPixelArray<float>(in.rows, in.cols, current.lists.stride());
  team.runRowBlocks(in.rows, 1, [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      for (int x = 0; x < in.cols; ++x) {
        const uint8_t* chosen = selected.at(y, x);
        const float* fromParent = parentCosts.at(y, x);
        float* cost = current.costs.at(y, x);
        for (int i = 0, j = 0; i < parents.at(y / 2, x / 2).count; ++i) {
          if (chosen[i] != 0) cost[j++] = fromParent[i];
        }
      }
    }
  });
  releasePixelArray(selected);
  releasePixelArray(parentCosts);
}

}  // namespace

void prepareCompactLevel(const CompactLevelInputs& in, const PixelCosts& pixelCosts,
                         LevelPool& pool, ThreadTeam& team, CompactLevelState& coarse,
                         CompactLevelState& current) {
  if (in.coarsest) {
    selectCoarsest(in, pixelCosts, team, current);
  } else {
    propagateToLevel(in, pixelCosts, team, coarse, current);
  }
  const PoolEnd end = poolEndOfLevel(in.level);
  // What this end held before (the level before the coarse one, and the
  // coarse level's working copies) is dead: its pages go back first, so that
  // the new fields start on fresh pages, first written as they are seeded.
  if (!in.coarsest) {
    pool.releaseEnd(end, levelFieldsBytes(coarse.lists.rows(), coarse.lists.cols(),
                                          coarse.lists.stride()));
  }
  pool.takeLevelFields(end, in.rows, in.cols, current.lists.stride(), current.nodes,
                       current.edges, team);
  if (in.coarsest) return;
  // Seeded in bands of coarse rows, within a band by row blocks (which write
  // disjoint fine entries). A coarse row is read by the seeding of its own
  // row and of the rows next to it, so after a band the coarse rows before
  // its last are done with and their pages go back.
  const int coarseRows = coarse.lists.rows();
  const int band = std::max(1, (coarseRows + kSeedingBands - 1) / kSeedingBands);
  for (int first = 0; first < coarseRows; first += band) {
    const int last = std::min(coarseRows, first + band);
    team.runRowBlocks(last - first, 1, [&](int from, int to) {
      initCompactMessagesFromCoarseRows(current.lists, coarse.lists, coarse.nodes, coarse.edges,
                                        current.nodes, current.edges, first + from, first + to);
    });
    LevelPool::releaseRows(coarse.nodes, coarse.edges, last - 1);
  }
  releaseCompactLevelState(coarse);
  pool.releaseEnd(otherEnd(end), levelFieldsBytes(in.rows, in.cols, current.lists.stride()));
}

std::optional<float> compactBeliefOf(const CompactLevelState& state, int r, int c, int d) {
  const LabelList list = state.lists.at(r, c);
  const uint8_t* end = list.labels + list.count;
  const uint8_t* at = std::lower_bound(list.labels, end, d);
  if (at == end || *at != d) return std::nullopt;
  return pixelBelief(state.costs, state.nodes, r, c, static_cast<int>(at - list.labels));
}

cv::Mat compactFinalLabels(const CompactLevelState& state, ThreadTeam& team,
                           const EdgeSmoothness& smoothness, double& energy) {
  const int rows = state.lists.rows(), cols = state.lists.cols();
  std::vector<int> positions(static_cast<std::size_t>(rows) * cols);
  team.runRowBlocks(rows, 1, [&](int first, int last) {
    compactWinnerPositions(state.costs, state.nodes, state.lists, first, last, positions);
  });
  cv::Mat labels(rows, cols, CV_32SC1);
  for (int r = 0; r < rows; ++r) {
    int32_t* row = labels.ptr<int32_t>(r);
    for (int c = 0; c < cols; ++c) {
      const int position = positions[static_cast<std::size_t>(r) * cols + c];
      row[c] = position >= 0 ? state.lists.at(r, c).labels[position] : -1;
    }
  }
  energy = compactLabellingEnergy(state.costs, state.lists, positions, smoothness, nullptr);
  return labels;
}

}  // namespace kestrel::detail
