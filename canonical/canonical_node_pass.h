// The node pass of the canonical solver's iteration: two sweeps over the
// interior pixels (core/message_positions.h, kNodeSweepParities), each pixel
// re-sending its four node messages in place, every update reading the live
// fields as the updates before it in that order left them.
//
// On one thread (and on the reference path) the sweeps run in that order.
// On a team of several threads the sweeps' rows run as a wavefront, every
// update waiting only for the earlier updates whose messages it reads or
// overwrites (canonical_node_pass.cpp), so the messages are those of the
// serial order, bit for bit, for every thread count.
#pragma once

#include "core/edge_smoothness.h"
#include "core/run_stop.h"
#include "core/stereo_types.h"
#include "core/thread_team.h"

namespace kestrel::detail {

// reference: the reference kernels on one thread (the team is not used);
// otherwise the accelerated kernels on every thread of the team. The edge
// fields are read only. `stop` is asked after each row and between the
// sweeps; a stopped pass throws (RunStop::check) with its messages half done.
void runCanonicalNodePass(const CostVolume& costs, NodeMessageFields& nodes,
                          const EdgeMessageFields& edges, const EdgeSmoothness& smoothness,
                          bool reference, ThreadTeam& team, RunStop& stop);

}  // namespace kestrel::detail
