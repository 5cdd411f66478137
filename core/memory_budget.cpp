#include "core/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kestrel::detail {
namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

// The first number of a file's text; false when there is none ("max", "").
bool leadingNumber(const std::string& text, std::uint64_t& value) {
  std::istringstream in(text);
  return static_cast<bool>(in >> value);
}

// The path of this process's group below the cgroup v2 mount, "" when it is
// not in a v2 hierarchy ("0::/path" in /proc/self/cgroup).
std::string unifiedGroupPath() {
  std::istringstream lines(fileText("/proc/self/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  }
  return "";
}

// The v1 memory controller's group path ("N:memory:/path"), "" when none.
std::string memoryGroupPathV1() {
  std::istringstream lines(fileText("/proc/self/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::istringstream controllers(line.substr(first + 1, second - first - 1));
    for (std::string controller; std::getline(controllers, controller, ',');) {
      if (controller == "memory") return line.substr(second + 1);
    }
  }
  return "";
}

}  // namespace

std::uint64_t availableMemoryBytesFrom(const std::string& meminfo, const std::string& limit,
                                       const std::string& usage) {
  std::uint64_t available = UINT64_MAX;
  std::istringstream lines(meminfo);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kibibytes = 0;
    if (fields >> key >> kibibytes && key == "MemAvailable:") {
      available = kibibytes * 1024;
      break;
    }
  }
  std::uint64_t cap = 0;
  if (leadingNumber(limit, cap)) {
    std::uint64_t used = 0;
    leadingNumber(usage, used);
    available = std::min(available, cap > used ? cap - used : 0);
  }
  return available;
}

std::uint64_t availableMemoryBytes() {
  std::string meminfo = fileText("/proc/meminfo");
  if (meminfo.find("MemAvailable:") == std::string::npos) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0) {
      meminfo = "MemAvailable: " +
                std::to_string(static_cast<std::uint64_t>(pages) * pageSize / 1024) + " kB\n";
    }
  }
  // The tightest limit on the way from the process's group to the root.
  std::uint64_t available = availableMemoryBytesFrom(meminfo, "", "");
  const std::string unified = unifiedGroupPath();
  const std::string v1 = memoryGroupPathV1();
  const bool isUnified = !unified.empty() && v1.empty();
  std::string group = isUnified ? unified : v1;
  const std::string root = isUnified ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
  const char* limitFile = isUnified ? "/memory.max" : "/memory.limit_in_bytes";
  const char* usageFile = isUnified ? "/memory.current" : "/memory.usage_in_bytes";
  while (!group.empty()) {
    const std::string folder = root + (group == "/" ? "" : group);
    available = std::min(available, availableMemoryBytesFrom(meminfo, fileText(folder + limitFile),
                                                             fileText(folder + usageFile)));
    if (group == "/") break;
    const std::size_t slash = group.find_last_of('/');
    group = slash == 0 ? "/" : group.substr(0, slash);
  }
  return available;
}

std::string formatBytes(std::uint64_t bytes) {
  constexpr double kMiB = 1024.0 * 1024.0;
  constexpr double kGiB = 1024.0 * kMiB;
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(1);
  if (static_cast<double>(bytes) >= kGiB) {
    text << static_cast<double>(bytes) / kGiB << " GiB";
  } else {
    text << static_cast<double>(bytes) / kMiB << " MiB";
  }
  return text.str();
}

}  // namespace kestrel::detail
