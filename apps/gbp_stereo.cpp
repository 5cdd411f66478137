/*
 * Entry point of gbp_stereo: runs the shared stereo program with the Canonical solver, printing
 * progress through a CanonicalConsole.
 */
#include "apps/console_observer.h"
#include "apps/program_entry.h"

int main(int argc, char** argv) {
  kestrel::app::CanonicalConsole console;
  const kestrel::app::StereoProgram program{"gbp_stereo", "Program for testing with Canonical GBP",
                                            kestrel::Solver::Canonical, console};
  return kestrel::app::runStereoProgram(program, argc, argv);
}
