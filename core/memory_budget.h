// How much memory a run may use: the memory the machine has available now,
// capped by the limit of every control group the process runs in (a
// container or a systemd slice), whichever is smallest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::detail {

// The resident memory of a program around a solver that does not grow with
// the pair: the code and data of the program and of the libraries it loads
// (OpenCV with its image codecs and GUI toolkit, the thread runtime).
// Measured as the peak resident set of gbp_stereo on a 1 x 1 pair: 68.7 MiB
// with Debian 12's OpenCV 4.6; counted with some margin. Most of it is
// resident already when solve() checks the budget, so the check errs on the
// safe side by that much; an estimate is of the program's peak as a user or
// a container limit sees it, so it is this plus the solver's arrays.
constexpr std::uint64_t kProcessBaseBytes = std::uint64_t{72} << 20;

// Bytes this process can still allocate without being refused or killed:
// the smallest of MemAvailable (/proc/meminfo) and, for the process's
// control group and each of its ancestors with a memory limit, that limit
// less the group's usage that cannot be reclaimed (cgroup v2 memory.max,
// memory.current and memory.stat; v1 memory.limit_in_bytes,
// memory.usage_in_bytes and memory.stat). UINT64_MAX when nothing can be read.
std::uint64_t availableMemoryBytes();

// One group's share, from the files' texts (for tests): meminfo is the text
// of /proc/meminfo ("" when unreadable); limit, usage and stat those of the
// group's files ("" when absent; a limit of "max" means none). The page
// cache the group could drop (inactive_file, or v1's hierarchical
// total_inactive_file, in stat) does not count as used.
std::uint64_t availableMemoryBytesFrom(const std::string& meminfo, const std::string& limit,
                                       const std::string& usage, const std::string& stat = "");

// A folder of a group whose memory files apply to this process.
struct MemoryGroupFolder {
  std::string path;  // e.g. /sys/fs/cgroup/memory/user.slice
  bool unified;      // cgroup v2 (memory.max ...) rather than v1 (memory.limit_in_bytes ...)
};

// The folders of the process's memory groups, innermost first up to the root
// of each mounted hierarchy, from the texts of /proc/self/cgroup and
// /proc/self/mountinfo: the v1 hierarchy with the memory controller and the
// v2 hierarchy, wherever they are mounted (a mount of a subtree, as inside a
// container, is followed from its own root).
std::vector<MemoryGroupFolder> memoryGroupFolders(const std::string& procSelfCgroup,
                                                  const std::string& mountinfo);

// "1.5 GiB", "12.0 MiB", "3.2 TiB".
std::string formatBytes(std::uint64_t bytes);

}  // namespace kestrel::detail
