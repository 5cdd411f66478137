// Memory a run of the canonical solver needs, computed from the sizes of the
// arrays and images it holds. The program entry compares it with the memory
// available before the solver starts.
#pragma once

#include <cstdint>

namespace stereo {

// Bytes held at the peak of runCanonicalSolver for a pair of rows x cols
// pixels, the two input images included.
std::uint64_t estimateCanonicalSolverBytes(int rows, int cols);

}  // namespace stereo
