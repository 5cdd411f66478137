// The programs' console: progress lines on standard output, in the exact
// form each program has always printed them.
#pragma once

#include <kestrel/stereo.h>

namespace kestrel::app {

// kestrel_stereo:
//   minimum values at each level: 4 7 10 13 16
//   LEVEL: 4
//   rows: 18 cols: 24
//   initial energy: 3126.11
//   itr: 0  duration: 17.5 ms   energy: 1507.15
//   ...
//   final result:
//   total duration: 1.77 s
class HierarchicalConsole : public Observer {
 public:
  void onCandidateCounts(const std::vector<int>& counts) override;
  void onLevelStart(int level, int rows, int cols) override;
  void onInitialEnergy(int level, double energy) override;
  void onIterationStart(int level, int iteration) override;
  void onIterationEnd(const IterationRecord& record) override;
  void onFinish(const Result& result) override;
};

// gbp_stereo, per iteration: the energy before it, "itr: i", the pass
// markers 1, 2, 3, the energy after it and its duration; then the final
// energy once more.
class CanonicalConsole : public Observer {
 public:
  void onInitialEnergy(int level, double energy) override;
  void onIterationStart(int level, int iteration) override;
  void onPassStart(int iteration, int pass) override;
  void onIterationEnd(const IterationRecord& record) override;
  void onFinish(const Result& result) override;

 private:
  double energy_ = 0;  // of the current labelling
};

}  // namespace kestrel::app
