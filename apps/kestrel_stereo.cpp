/*
 * Starts the stereo program with the hierarchical solver and its console observer;
 * runStereoProgram handles the arguments and the run.
 */
#include "apps/console_observer.h"
#include "apps/program_entry.h"

int main(int argc, char** argv) {
  kestrel::app::HierarchicalConsole console;
  const kestrel::app::StereoProgram program{
      "kestrel_stereo", "Program for testing with Kestrel (GBP+Caching+DirectionSet+Hierachical)",
      kestrel::Solver::Hierarchical, console};
  return kestrel::app::runStereoProgram(program, argc, argv);
}
