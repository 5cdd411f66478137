/*
 * Prints solver progress to standard output by overriding Observer callbacks. HierarchicalConsole
 * reports candidate counts, each level's size, the initial energy, then each iteration's duration
 * in milliseconds and its energy. CanonicalConsole keeps the latest energy in energy_, so each
 * iteration after the first opens by repeating the energy it starts from, then prints the pass
 * numbers and the iteration's energy and duration in seconds.
 */
#include "apps/console_observer.h"

#include <iostream>

namespace kestrel::app {

void HierarchicalConsole::onCandidateCounts(const std::vector<int>& counts) {
  std::cout << "minimum values at each level: ";
  for (int n : counts) std::cout << n << " ";
  std::cout << std::endl;
}

void HierarchicalConsole::onLevelStart(int level, int rows, int cols) {
  std::cout << "LEVEL: " << level << std::endl;
  std::cout << "rows: " << rows << " cols: " << cols << std::endl;
}

void HierarchicalConsole::onInitialEnergy(int, double energy) {
  std::cout << "initial energy: " << energy << std::endl;
}

void HierarchicalConsole::onIterationStart(int, int iteration) {
  std::cout << "itr: " << iteration << "  ";
}

// The record's seconds are scaled to milliseconds here, while CanonicalConsole prints the same
// field in seconds.
void HierarchicalConsole::onIterationEnd(const IterationRecord& record) {
  std::cout << "duration: " << record.seconds * 1000.0 << " ms   ";
  std::cout << "energy: " << record.energy << std::endl;
}

void HierarchicalConsole::onFinish(const Result& result) {
  std::cout << "final result:\n";
  std::cout << "total duration: " << result.seconds << " s\n";
}

void CanonicalConsole::onInitialEnergy(int, double energy) {
  energy_ = energy;
  std::cout << "energy: " << energy_ << std::endl;
}

void CanonicalConsole::onIterationStart(int, int iteration) {
  // Iteration 0 skips this line because onInitialEnergy has just printed the same value.
  if (iteration > 0) std::cout << "energy: " << energy_ << std::endl;
  std::cout << "itr: " << iteration << std::endl;
}

void CanonicalConsole::onPassStart(int, int pass) { std::cout << pass << std::endl; }

void CanonicalConsole::onIterationEnd(const IterationRecord& record) {
  energy_ = record.energy;
  std::cout << "energy: " << energy_ << std::endl;
  std::cout << "duration: " << record.seconds << "s\n";
}

void CanonicalConsole::onFinish(const Result& result) {
  std::cout << "energy: " << result.energy << std::endl;
}

}  // namespace kestrel::app
