// The accelerated level loop: the same iterations, updates, console lines and
// bits as runLevelIterations (level_iterations.h), organised for speed.
//
// - Candidate labels are listed once per level (core/label_lists.h) and the
//   kernels of accelerated_message_kernels.h loop over those lists. Costs,
//   node and edge fields are in the compact layout (compact_fields.h): only
//   the candidates' entries, at the level's stride S. Each thread of the
//   team has its own EdgeKernelScratch for the level, created once before
//   the first iteration.
// - Within one sweep of the horizontal-edge pass, and within one sweep of the
//   vertical-edge pass, no update reads a message that another update of the
//   same sweep writes (each reads edge messages of the other row or column
//   parity, or of the other pass, and node messages from the copies). The
//   two passes therefore run as one list of row-sized items dealt to the
//   team's threads, each item waiting only for the rows whose messages it
//   reads or overwrites, so that a row's messages are loaded once while still
//   cached from its neighbours (see edge_pass_plan.h); the result does not
//   depend on which thread runs which item, or when.
// - The node pass works in place in raster order; its two sweeps run as a
//   pipeline on two threads, the second a row or two behind the first, which
//   keeps every read as in the serial order. The second sweep runs edge
//   items whenever it would wait for the first; an edge item runs only once the node
//   rows that read what it overwrites are done (see runPasses).
// - The energy report fuses beliefs, winner-take-all labels and energy into
//   one pass over a label buffer reused for the whole level (the labels of
//   its rows found in parallel); it adds the same terms in the same order as
//   computeBeliefField, selectDisparities and labellingEnergy.
#pragma once

#include <vector>

#include "core/label_lists.h"
#include "core/edge_smoothness.h"
#include "core/stereo_types.h"
#include "hierarchical/level_iterations.h"

namespace kestrel::detail {

class ThreadTeam;

// Runs the level on `team`: costs, node and edge fields compact at the
// lists' stride; smoothness gives the term of every edge of the level. The
// working copies of the node fields are `workingCopies` where given (compact
// fields of the level's size, their contents overwritten), else made here.
void runAcceleratedLevelIterations(const LabelListField& lists, const CostVolume& costs,
                                   NodeMessageFields& nodes, EdgeMessageFields& edges,
                                   const EdgeSmoothness& smoothness, ThreadTeam& team,
                                   const LevelProgress& progress,
                                   NodeMessageFields* workingCopies = nullptr);

// The winner-take-all rule on a compact level: for every pixel of rows
// [firstRow, lastRow), the position in its list of the first candidate
// whose belief is least and strictly below the largest finite float (-1
// when none), at r * cols + c of `positions`.
void compactWinnerPositions(const CostVolume& costs, const NodeMessageFields& nodes,
                            const LabelListField& lists, int firstRow, int lastRow,
                            std::vector<int>& positions);

// The energy of the labelling those positions give (labellingEnergyOf's
// terms and order), offered to `best` where given.
double compactLabellingEnergy(const CostVolume& costs, const LabelListField& lists,
                              const std::vector<int>& positions,
                              const EdgeSmoothness& smoothness, BestLabelling* best);

// One node pass of the accelerated loop (both sweeps, in place; edge fields
// compact at lists.stride()), the two sweeps pipelined on the team's first
// two threads; a team of one thread runs the plain raster order.
void runAcceleratedNodePass(const LabelListField& lists, const CostVolume& costs,
                            NodeMessageFields& nodes, EdgeMessageFields& edges,
                            const EdgeSmoothness& smoothness, ThreadTeam& team);

}  // namespace kestrel::detail
