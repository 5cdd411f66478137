// The canonical node pass on a team of threads against the same pass in
// raster order on one thread with the reference kernels: every node message
// the same bits, for every thread count and grid shape (the wavefront's
// first and last rows and columns, more threads than rows, fewer rows than
// lines of one sweep), several passes in a row, so that later passes start
// from messages the threads wrote.
#include "canonical/canonical_node_pass.h"

#include <gtest/gtest.h>

#include <string>

#include "core/edge_smoothness.h"
#include "core/smoothness.h"
#include "core/thread_team.h"
#include "tests/support/test_support.h"

namespace kestrel::detail {
namespace {

using test_support::copyOf;
using test_support::expectSameFields;
using test_support::Level;
using test_support::randomLevel;

struct NodePassCase {
  int rows, cols, labels, threads;
};

class CanonicalNodePassTest : public testing::TestWithParam<NodePassCase> {};

TEST_P(CanonicalNodePassTest, GivesTheRasterOrderMessagesOfTheReferenceKernels) {
  const NodePassCase c = GetParam();
  const SmoothnessTable table(c.labels, c.labels - 1, 1.7f);
  const EdgeSmoothness smoothness(table);
  Level serial = randomLevel(c.rows, c.cols, 131u * c.rows + c.cols, 1, c.labels);
  Level parallel = copyOf(serial);
  ThreadTeam oneThread(1), team(c.threads);
  Observer observer;
  RunStop stop(observer);
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    runCanonicalNodePass(serial.costs, serial.nodes, serial.edges, smoothness, true, oneThread,
                         stop);
    runCanonicalNodePass(parallel.costs, parallel.nodes, parallel.edges, smoothness, false, team,
                         stop);
    expectSameFields(parallel, serial);
  }
}

INSTANTIATE_TEST_SUITE_P(
    RandomGrids, CanonicalNodePassTest,
    testing::Values(NodePassCase{1, 1, 16, 2}, NodePassCase{3, 3, 16, 2},
                    NodePassCase{3, 23, 16, 3}, NodePassCase{23, 3, 16, 5},
                    NodePassCase{4, 30, 16, 5}, NodePassCase{5, 9, 5, 3},
                    NodePassCase{29, 17, 16, 1}, NodePassCase{29, 17, 16, 2},
                    NodePassCase{29, 17, 16, 3}, NodePassCase{29, 17, 16, 5},
                    NodePassCase{40, 64, 5, 2}, NodePassCase{25, 27, 37, 3},
                    NodePassCase{16, 70, 16, 5}),
    [](const testing::TestParamInfo<NodePassCase>& info) {
      const NodePassCase& c = info.param;
      return std::to_string(c.rows) + "x" + std::to_string(c.cols) + "_N" +
             std::to_string(c.labels) + "On" + std::to_string(c.threads) + "Threads";
    });

}  // namespace
}  // namespace kestrel::detail
