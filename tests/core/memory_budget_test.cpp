// The memory budget: the least of the machine's available memory and every
// control-group limit less the group's usage that cannot be reclaimed, and
// where the groups' files are found.
#include "core/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::detail {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
const std::string kMeminfo =
    "MemTotal:       24683968 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:    2097152 kB\n";  // 2 GiB

struct BudgetCase {
  const char* name;
  std::string meminfo, limit, usage, stat;
  std::uint64_t expected;
};

class MemoryBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(MemoryBudget, IsTheSmallerOfMemAvailableAndTheLimitLessUnreclaimableUsage) {
  const BudgetCase& c = GetParam();
  EXPECT_EQ(availableMemoryBytesFrom(c.meminfo, c.limit, c.usage, c.stat), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryBudget,
    ::testing::Values(
        BudgetCase{"NoGroupLimit", kMeminfo, "", "", "", 2048 * kMiB},
        BudgetCase{"UnifiedMaxMeansNoLimit", kMeminfo, "max\n", "104857600\n", "", 2048 * kMiB},
        BudgetCase{"V1UnlimitedGroup", kMeminfo, "9223372036854771712\n", "1730662400\n", "",
                   2048 * kMiB},
        BudgetCase{"LimitBelowMemAvailable", kMeminfo, "536870912\n", "104857600\n", "",
                   412 * kMiB},
        // Page cache the group could drop is not in the way; v1's hierarchical
        // count comes before the group's own.
        BudgetCase{"InactiveFileCacheIsReclaimable", kMeminfo, "536870912\n", "419430400\n",
                   "anon 104857600\nfile 314572800\ninactive_file 314572800\n", 412 * kMiB},
        BudgetCase{"V1HierarchicalInactiveFile", kMeminfo, "536870912\n", "419430400\n",
                   "inactive_file 1048576\ntotal_inactive_file 314572800\n", 412 * kMiB},
        BudgetCase{"UsageAboveTheLimitLeavesNothing", kMeminfo, "104857600\n", "209715200\n", "",
                   0},
        BudgetCase{"NothingReadable", "", "", "", "", UINT64_MAX},
        BudgetCase{"OnlyAGroupLimit", "", "536870912\n", "0\n", "", 512 * kMiB}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> paths(const std::vector<MemoryGroupFolder>& folders, bool unified) {
  std::vector<std::string> result;
  for (const MemoryGroupFolder& f : folders)
    if (f.unified == unified) result.push_back(f.path);
  return result;
}

// A hybrid machine: the memory controller on v1, the v2 hierarchy mounted
// beside it without one; both are walked from the process's group to the root.
TEST(MemoryGroupFolders, HybridMachineWalksBothHierarchiesFromTheGroupToTheRoot) {
  const std::string cgroup =
      "9:name=systemd:/\n"
      "4:memory:/process_api/1365\n"
      "3:cpuset:/\n"
      "0::/\n";
  const std::string mountinfo =
      "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
      "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  const std::vector<MemoryGroupFolder> folders = memoryGroupFolders(cgroup, mountinfo);
  EXPECT_EQ(paths(folders, false),
            (std::vector<std::string>{"/sys/fs/cgroup/memory/process_api/1365",
                                      "/sys/fs/cgroup/memory/process_api",
                                      "/sys/fs/cgroup/memory"}));
  EXPECT_EQ(paths(folders, true), (std::vector<std::string>{"/sys/fs/cgroup/unified"}));
}

// Inside a container the hierarchy's subtree is mounted: the group's path
// is taken below the mount's own root; a mount point with a blank is unescaped.
TEST(MemoryGroupFolders, ContainerMountsOfASubtreeAreFollowedFromTheirRoot) {
  const std::string cgroup = "0::/system.slice/docker-abc.scope/app\n";
  const std::string mountinfo =
      "1 0 0:1 / / rw - overlay overlay rw\n"
      "30 1 0:26 /system.slice/docker-abc.scope /sys/fs/my\\040cgroup ro,nosuid shared:4 - "
      "cgroup2 cgroup2 rw,nsdelegate\n";
  const std::vector<MemoryGroupFolder> folders = memoryGroupFolders(cgroup, mountinfo);
  EXPECT_EQ(paths(folders, true),
            (std::vector<std::string>{"/sys/fs/my cgroup/app", "/sys/fs/my cgroup"}));
  EXPECT_TRUE(paths(folders, false).empty());
}

TEST(MemoryGroupFolders, NoMemoryHierarchyMountedGivesNoFolder) {
  EXPECT_TRUE(memoryGroupFolders("4:memory:/a\n0::/b\n", "1 0 0:1 / / rw - ext4 /dev/vda rw\n")
                  .empty());
}

TEST(FormatBytes, PicksTheUnitByTheSize) {
  EXPECT_EQ(formatBytes(12 * kMiB + kMiB / 2), "12.5 MiB");
  EXPECT_EQ(formatBytes(1536 * kMiB), "1.5 GiB");
  EXPECT_EQ(formatBytes(std::uint64_t{3} << 40), "3.0 TiB");
}

}  // namespace
}  // namespace kestrel::detail
