// An observer that keeps every progress event of a run as one line of text,
// with energies at full precision and durations left out, so that two runs
// can be compared event for event.
#pragma once

#include <string>
#include <vector>

#include <kestrel/stereo.h>

#include "tests/support/test_support.h"

namespace kestrel::test_support {

class RecordingObserver : public Observer {
 public:
  std::vector<std::string> events;

  void onCandidateCounts(const std::vector<int>& counts) override {
    std::string line = "candidates";
    for (int n : counts) line += " " + std::to_string(n);
    events.push_back(line);
  }
  void onLevelStart(int level, int rows, int cols) override {
    events.push_back("level " + std::to_string(level) + ": " + std::to_string(rows) + "x" +
                     std::to_string(cols));
  }
  void onInitialEnergy(int level, double energy) override {
    events.push_back("initial energy " + std::to_string(level) + ": " + exactText(energy));
  }
  void onIterationStart(int level, int iteration) override {
    events.push_back("iteration " + std::to_string(level) + "." + std::to_string(iteration));
  }
  void onPassStart(int iteration, int pass) override {
    events.push_back("pass " + std::to_string(iteration) + "." + std::to_string(pass));
  }
  void onIterationEnd(const IterationRecord& record) override {
    events.push_back("energy " + std::to_string(record.level) + "." +
                     std::to_string(record.iteration) + ": " + exactText(record.energy));
  }
  void onFinish(const Result& result) override {
    events.push_back("finish: " + exactText(result.energy));
  }
};

}  // namespace kestrel::test_support
