#include "canonical/canonical_memory.h"
#include "canonical/canonical_solver.h"
#include "core/stereo_program.h"

int main(int argc, char** argv) {
  const stereo::StereoProgram program{"gbp_stereo", "Program for testing with Canonical GBP",
                                      stereo::runCanonicalSolver,
                                      stereo::estimateCanonicalSolverBytes};
  return stereo::runStereoProgram(program, argc, argv);
}
