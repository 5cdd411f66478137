// How much memory a run may use: the memory the machine has available now,
// capped by the limit of the control group the process runs in (a container
// or a systemd slice), whichever is smaller.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::detail {

// Bytes this process can still allocate without being refused or killed:
// the smaller of MemAvailable (/proc/meminfo) and, where a control-group
// limit applies, that limit minus the group's current usage (cgroup v2
// memory.max and memory.current, or v1 memory.limit_in_bytes and
// memory.usage_in_bytes). UINT64_MAX when nothing can be read.
std::uint64_t availableMemoryBytes();

// The same from given file contents, for tests: meminfo is the text of
// /proc/meminfo ("" when unreadable); limit and usage those of the group's
// files ("" when absent; "max" means no limit).
std::uint64_t availableMemoryBytesFrom(const std::string& meminfo, const std::string& limit,
                                       const std::string& usage);

// "1.5 GiB", "12.0 MiB".
std::string formatBytes(std::uint64_t bytes);

}  // namespace kestrel::detail
