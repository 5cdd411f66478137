#include "core/stereo_program.h"
#include "hierarchical/hierarchical_memory.h"
#include "hierarchical/hierarchical_solver.h"

int main(int argc, char** argv) {
  const stereo::StereoProgram program{
      "kestrel_stereo", "Program for testing with Kestrel (GBP+Caching+DirectionSet+Hierachical)",
      stereo::runHierarchicalSolver, stereo::estimateHierarchicalSolverBytes};
  return stereo::runStereoProgram(program, argc, argv);
}
