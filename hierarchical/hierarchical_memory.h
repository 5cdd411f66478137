// Memory a run of the hierarchical solver needs, computed from the sizes of
// the arrays and images it holds at its peak. The program entry compares it
// with the memory available before the solver starts.
#pragma once

#include <cstdint>

namespace stereo {

// Bytes held at the peak of runHierarchicalSolver for a pair of rows x cols
// pixels, the two input images included. An upper bound of the peak: every
// term that is alive at some point near the move to level 0 is counted, even
// where two of them never coexist, and edge fields are counted at 256 entries
// per pixel, as the straightforward path holds them (the accelerated path's
// compact fields hold at most as many; how many depends on the candidates).
std::uint64_t estimateHierarchicalSolverBytes(int rows, int cols);

}  // namespace stereo
