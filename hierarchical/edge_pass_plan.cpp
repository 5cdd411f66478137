#include "hierarchical/edge_pass_plan.h"

namespace kestrel::detail {
namespace {

// How many tasks a vertical row is dealt after the last one it waits for.
constexpr int kVerticalLag = 2;

}  // namespace

void prepareEdgePasses(int rows, EdgePassPlan& plan) {
  const int lastRow = rows - 2;  // last horizontal row
  if (plan.rows != rows) {
    plan.rows = rows;
    plan.tasks = lastRow >= 1 ? (lastRow + 1) / 2 : 0;  // one per odd row
    const int verticalRows = rows - 3 > 0 ? rows - 3 : 0;
    plan.items.clear();
    plan.required.clear();
    int nextVertical = 1;
    // The last task vertical row v waits for.
    const auto lastTaskFor = [lastRow](int v) { return taskOfRow(std::min(v + 2, lastRow)); };
    // Node rows read horizontal row h (h - 1 and h + 1) and vertical row v
    // (v and v + 1); an item may overwrite them once those are done. The
    // requirement is kept non-decreasing along the list.
    int required = 0;
    const auto push = [&](int item, int nodeRows) {
      required = std::max(required, std::min(nodeRows, lastRow));
      plan.items.push_back(item);
      plan.required.push_back(required);
    };
    for (int t = 0; t < plan.tasks; ++t) {
      push(t, 2 * t + 3);
      while (nextVertical <= verticalRows && lastTaskFor(nextVertical) + kVerticalLag <= t) {
        push(-nextVertical, nextVertical + 1);
        ++nextVertical;
      }
    }
    for (; nextVertical <= verticalRows; ++nextVertical) push(-nextVertical, nextVertical + 1);
    plan.evenDone = std::vector<Progress>(static_cast<std::size_t>(plan.tasks));
    plan.taskDone = std::vector<Progress>(static_cast<std::size_t>(plan.tasks));
  }
  for (int t = 0; t < plan.tasks; ++t) {
    plan.evenDone[t].value.store(0, std::memory_order_relaxed);
    plan.taskDone[t].value.store(0, std::memory_order_relaxed);
  }
}


}  // namespace kestrel::detail
