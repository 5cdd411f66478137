// Where a run of the hierarchical solver spends its time, per level and per
// kind of work, for the benchmarks (bench/solver_profile). The solver fills
// one when its caller hands it one; nothing in a run depends on it.
//
// Times are wall seconds on a monotonic clock, except the node and edge
// times, which are thread-seconds: the time the threads of the team spent
// in node updates and in edge updates, summed over the threads (on the
// accelerated path the node pass and the edge passes overlap, so their wall
// times do not separate). Divided by the thread count they are the share of
// the level's wall time the two kinds take when the team is evenly busy;
// the rest of the level (candidates, seeding, buffers, copies, waits and
// the energy reports) is its wall time less those shares.
#pragma once

#include <array>

namespace kestrel::detail {

// The node and edge updates of a level's iterations, in thread-seconds.
struct PassTimes {
  double node = 0;
  double edge = 0;
};

struct LevelProfile {
  int rows = 0;
  int cols = 0;
  int stride = 0;            // the level's candidate stride (accelerated path), else N
  int iterations = 0;
  double seconds = 0;        // the whole level, from its start to the next level's
  double passSeconds = 0;    // its iterations' passes, copies included (the records' seconds)
  PassTimes passes;          // of those, the node and the edge updates
};

struct RunProfile {
  int threads = 1;           // the team's size (1 on the reference path)
  double costSeconds = 0;    // level-0 costs, the pyramid and the edge tables
  double finalSeconds = 0;   // level 0's final beliefs and labelling, and the release
  std::array<LevelProfile, 5> levels;  // index: level
};

}  // namespace kestrel::detail
