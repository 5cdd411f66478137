#include "canonical/canonical_node_pass.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "canonical/accelerated_message_kernels.h"
#include "canonical/canonical_node_message.h"
#include "core/message_positions.h"

namespace kestrel::detail {
namespace {

// The fields a node pass updates and reads, and its kernels.
struct NodePass {
  const CostVolume& costs;
  NodeMessageFields& nodes;
  const EdgeMessageFields& edges;
  const EdgeSmoothness& smoothness;
  bool reference;  // the reference kernels
  RunStop& stop;
};

template <MessageDirection D>
void nodeMessage(const NodePass& run, const NodeUpdate& u) {
  const SmoothnessTable& smoothness = smoothnessOf(u, run.smoothness);
  if (run.reference) {
    canonicalNodeMessage<D>(u.message, smoothness);
  } else {
    acceleratedCanonicalNodeMessage<D>(u.message, smoothness);
  }
}

// The four messages that pixel (r, j) sends, in place, in their order.
void sendNodeMessages(const NodePass& run, int r, int j) {
  for (const NodeUpdate& u : nodeUpdatesFrom(r, j, run.costs, run.nodes, run.edges)) {
    withDirection(u.direction, [&](auto d) { nodeMessage<decltype(d)::value>(run, u); });
  }
}

// In the order of the sweeps.
void runNodePassInOrder(const NodePass& run) {
  for (int p : kNodeSweepParities) {
    forEachNodeSender(
        p, run.costs.rows, run.costs.cols, [&](int r, int j) { sendNodeMessages(run, r, j); },
        [&] { return run.stop.poll(); });
    run.stop.check();
  }
}

// How far a line of the node pass has come: the last column whose four
// messages are written. A cache line each: every part polls the lines
// before its own.
struct alignas(64) LineProgress {
  std::atomic<int> column{0};
};

// Waits until `progress` has reached `column`; after 64 polls the thread
// yields, so that a waiting part gives way to the one it waits for when
// there are fewer cores than parts. False if the run stops meanwhile (the
// part waited for may have left its line).
bool waitForColumn(const LineProgress& progress, int column, const RunStop& stop) {
  for (int polls = 0; progress.column.load(std::memory_order_acquire) < column; ++polls) {
    if (polls >= 64) {
      if (stop.stopping()) return false;
      std::this_thread::yield();
    }
  }
  return true;
}

// A line publishes its progress every this many columns and at its end:
// each store takes the cache line from the parts that poll it.
constexpr int kProgressStep = 8;

// On the team, with the bits of runNodePassInOrder.
//
// The sweeps' rows form one list of lines, sweep S1 (parity 1) rows 1 ..
// rows-2, then sweep S2 (parity 0) likewise; part t runs lines t, t + T,
// t + 2T, .. in order (T parts). An update at (r, j) reads the live
// messages of (r-1, j), (r, j-1), (r, j+1) and (r+1, j) and writes those of
// (r, j), so the serial order is kept when every update waits for the
// serially earlier updates at those five pixels, which their lines publish:
//   S1 (r, j): S1 row r-1 through column j (S1 row r+1 comes later);
//   S2 (r, j): S2 row r-1 through column j, and S1 rows r-1 and r+1 through
//              column j and row r through column j+1 (its last column if j
//              is the last).
// A line waits for no column it does not visit (column 1 of every other
// row): its progress starts at the column before its first. So nothing
// follows from a chain of waits through such a line, and every wait above
// is made. The serially later updates at those pixels wait in turn for
// this one.
// Every wait is for an earlier line, and every part runs its lines in
// order, so the earliest unfinished update never waits: the pass ends, and
// its messages are those of the serial order, bit for bit, for any T.
void runNodePassOnTeam(const NodePass& run, ThreadTeam& team) {
  const int rows = run.costs.rows;
  const int cols = run.costs.cols;
  const int sweepRows = rows - 2;  // rows 1 .. rows-2 in each sweep
  const int last = cols - 2;       // the last column of every line
  if (sweepRows <= 0 || last < 1) return;
  std::vector<LineProgress> progress(2 * static_cast<std::size_t>(sweepRows));
  const auto lineOf = [sweepRows](int sweep, int r) { return sweep * sweepRows + (r - 1); };
  for (int sweep = 0; sweep < 2; ++sweep) {
    for (int r = 1; r <= sweepRows; ++r) {
      // A column before the line's first is done from the start.
      progress[lineOf(sweep, r)].column.store(
          firstNodeColumn(r, kNodeSweepParities[sweep]) - 1, std::memory_order_relaxed);
    }
  }
  team.runParts([&](int part) {
    for (int line = part; line < 2 * sweepRows; line += team.threadCount()) {
      const int sweep = line / sweepRows;
      const int r = line % sweepRows + 1;
      const int first = firstNodeColumn(r, kNodeSweepParities[sweep]);
      LineProgress& own = progress[line];
      const auto wait = [&](int waitedLine, int column) {
        return waitForColumn(progress[waitedLine], column, run.stop);
      };
      for (int j = first; j <= last; ++j) {
        if (r > 1 && !wait(lineOf(sweep, r - 1), j)) return;
        if (sweep == 1) {
          if (r > 1 && !wait(lineOf(0, r - 1), j)) return;
          if (!wait(lineOf(0, r), std::min(j + 1, last))) return;
          if (r < sweepRows && !wait(lineOf(0, r + 1), j)) return;
        }
        sendNodeMessages(run, r, j);
        if ((j - first + 1) % kProgressStep == 0 || j == last) {
          own.column.store(j, std::memory_order_release);
        }
      }
      if (run.stop.pollAsPart(part)) return;
    }
  });
  run.stop.check();
}

}  // namespace

void runCanonicalNodePass(const CostVolume& costs, NodeMessageFields& nodes,
                          const EdgeMessageFields& edges, const EdgeSmoothness& smoothness,
                          bool reference, ThreadTeam& team, RunStop& stop) {
  const NodePass run{costs, nodes, edges, smoothness, reference, stop};
  if (reference || team.threadCount() == 1) {
    runNodePassInOrder(run);
  } else {
    runNodePassOnTeam(run, team);
  }
}

}  // namespace kestrel::detail
