// How the accelerated level loop deals the work of its two edge passes
// (and the node pass's pipeline) to the threads of a team: progress flags
// on cache lines of their own, the wait on one, and the plan of the edge
// passes as one list of row-sized items.
#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kestrel::detail {

// Written by one thread and polled by another, on its own cache line.
struct alignas(64) Progress {
  std::atomic<long long> value{0};
};

// Waits until `progress` exceeds `needed`; `known` caches the last value read.
// Between reads it calls meanwhile(), which may do other work and returns
// whether it did; after 64 idle polls the thread yields. Gives up, returning
// false, once abandon() is true (the run is stopping: the work waited for
// may never be done).
template <class Meanwhile, class Abandon>
inline bool waitBeyond(const std::atomic<long long>& progress, long long needed, long long& known,
                       Meanwhile meanwhile, Abandon abandon) {
  for (int polls = 0; known <= needed; ++polls) {
    if (abandon()) return false;
    if (!meanwhile() && polls >= 64) std::this_thread::yield();
    known = progress.load(std::memory_order_acquire);
  }
  return true;
}
template <class Abandon>
inline bool waitBeyond(const std::atomic<long long>& progress, long long needed, long long& known,
                       Abandon abandon) {
  return waitBeyond(progress, needed, known, [] { return false; }, abandon);
}

// Work of the two edge passes, in the order it is dealt to the team: task t
// of the horizontal-edge pass is item t >= 0, vertical row v is item -v.
struct EdgePassPlan {
  int rows = -1;  // the level the plan is for
  int tasks = 0;  // horizontal tasks
  std::vector<int> items;
  // Per item: the rows 1 .. required of the node pass's second sweep must be
  // done before it runs (it overwrites edge messages those rows read).
  std::vector<int> required;
  std::vector<Progress> evenDone;  // per task: its even row is done
  std::vector<Progress> taskDone;  // per task: both its rows are done
};

// Horizontal rows are 1 .. rows-2; row x belongs to task (x - 1) / 2.
inline int taskOfRow(int x) { return (x - 1) / 2; }

// Both edge passes as one list of work, each row of them loading its edge
// messages once while they are still cached from its neighbours.
//
// Horizontal-edge pass (even rows, then odd rows): a row's updates read
// horizontal-edge messages only of the rows just above and below it (the
// other parity) and write only their own row; the vertical-edge messages
// they read are not written by this pass. So it needs only that every even
// row e runs before the odd rows e - 1 and e + 1, which then read its new
// messages, while e reads their old ones. Task t runs even row 2t + 2 and
// then odd row 2t + 1, after waiting for even row 2t of task t - 1.
//
// Vertical-edge pass (even columns, then odd columns, over all rows): an
// update reads and writes vertical-edge messages only in its own row, so the
// pass equals running each row's even columns, then its odd columns, rows in
// any order. Row v reads the horizontal messages of rows v - 1 and v + 2,
// which must be final, and writes vertical messages that horizontal rows v
// and v + 1 read before it; so row v runs once the tasks of horizontal rows
// v - 1 .. v + 2 are done, and nothing else orders it.
//
// Every item waits only for items earlier in the list, which the team has
// already taken, so the waits always end; the result is that of the two
// passes one after the other.
void prepareEdgePasses(int rows, EdgePassPlan& plan);

// Runs item i of the plan: horizontalRow(r) and verticalRow(r) run the rows
// of the two passes, after the waits the plan requires. Once abandon() is
// true the item gives up at its next wait, leaving the rest undone (and
// unpublished).
template <class HorizontalRow, class VerticalRow, class Abandon>
void runEdgePassItem(EdgePassPlan& plan, int i, HorizontalRow horizontalRow,
                     VerticalRow verticalRow, Abandon abandon) {
  const int lastRow = plan.rows - 2;
  const auto waitFor = [&](const Progress& flag) {
    long long known = 0;
    return waitBeyond(flag.value, 0, known, abandon);
  };
  const int item = plan.items[i];
  if (item >= 0) {
    const int t = item;
    const int even = 2 * t + 2;
    if (even <= lastRow) horizontalRow(even);
    plan.evenDone[t].value.store(1, std::memory_order_release);
    if (t > 0 && !waitFor(plan.evenDone[t - 1])) return;
    horizontalRow(2 * t + 1);
    plan.taskDone[t].value.store(1, std::memory_order_release);
  } else {
    const int v = -item;
    for (int t = taskOfRow(std::max(v - 1, 1)); t <= taskOfRow(std::min(v + 2, lastRow)); ++t) {
      if (!waitFor(plan.taskDone[t])) return;
    }
    verticalRow(v);
  }
}

}  // namespace kestrel::detail
