/*
 * Estimates how many bytes the process can still allocate, from the texts of /proc and of the
 * cgroup files. It takes the smallest of the system's MemAvailable and, for each memory group
 * folder, that group's limit less its usage that cannot be reclaimed. memoryGroupFolders uses
 * /proc/self/cgroup and /proc/self/mountinfo to list the folders of the v1 memory hierarchy and of
 * the v2 hierarchy, innermost first. availableMemoryBytesFrom computes one group's share from file
 * texts, and availableMemoryBytes reads the real files and folds those shares into a minimum.
 * formatBytes renders a size for messages.
 */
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
  // Gives "" when the stream has failed, as it has when the file cannot be opened.
  return in ? text.str() : std::string();
}

// The first number of a text; false when there is none ("max", "").
bool leadingNumber(const std::string& text, std::uint64_t& value) {
  std::istringstream in(text);
  // Extraction fails on "max" or on an empty text, so a missing or unlimited limit reads as no
  // number.
  return static_cast<bool>(in >> value);
}

// The value of a "key value" line of a text (meminfo, memory.stat).
bool keyedNumber(const std::string& text, const std::string& key, std::uint64_t& value) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name;
    // The key is compared with the whole first field, so meminfo keys must include their colon.
    // The first line with that key decides, and it fails if its value does not parse.
    if (fields >> name && name == key) return static_cast<bool>(fields >> value);
  }
  return false;
}

// Mount points in mountinfo escape blanks and backslashes as \ooo.
std::string unescapeMountField(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // substr stops at the end of the field, so a backslash with fewer than three characters after
    // it is copied as it is.
    const std::string digits = field.substr(i + 1, 3);
    if (field[i] == '\\' && digits.size() == 3 &&
        digits.find_first_not_of("01234567") == std::string::npos) {
      // For example "\040" becomes a blank (octal 40 = 32).
      text += static_cast<char>(std::stoi(digits, nullptr, 8));
      // Skips the three digits; the loop's ++i then moves past them.
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

struct CgroupMount {
  std::string root;   // the hierarchy's folder mounted there
  std::string point;  // where
};

// The mount of the v2 hierarchy (unified) or of the v1 hierarchy holding the
// memory controller.
bool findMount(const std::string& mountinfo, bool unified, CgroupMount& mount) {
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> before;
    std::string field;
    while (fields >> field && field != "-") before.push_back(field);
    std::string type, source, options;
    // Lines with too few fields before the separator, or without filesystem type, source and super
    // options after it, are skipped.
    if (before.size() < 5 || !(fields >> type >> source >> options)) continue;
    bool match = unified && type == "cgroup2";
    if (!unified && type == "cgroup") {
      std::istringstream list(options);
      // A v1 mount matches only if "memory" is one of its comma-separated super options.
      for (std::string option; std::getline(list, option, ',');) match |= option == "memory";
    }
    if (match) {
      mount.root = unescapeMountField(before[3]);
      mount.point = unescapeMountField(before[4]);
      return true;
    }
  }
  return false;
}

// The process's group in the v2 hierarchy ("0::/path") or in the v1
// hierarchy of the memory controller ("N:memory,...:/path"); "" when none.
std::string groupPath(const std::string& procSelfCgroup, bool unified) {
  std::istringstream lines(procSelfCgroup);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    // A v2 line has the hierarchy id exactly "0" and an empty controller list.
    bool match = unified && line.compare(0, first, "0") == 0 && controllers.empty();
    if (!unified) {
      std::istringstream list(controllers);
      for (std::string controller; std::getline(list, controller, ',');)
        match |= controller == "memory";
    }
    // The path is everything after the second colon.
    if (match) return line.substr(second + 1);
  }
  return "";
}

}  // namespace

std::uint64_t availableMemoryBytesFrom(const std::string& meminfo, const std::string& limit,
                                       const std::string& usage, const std::string& stat) {
  // Without meminfo, only group limits can lower the result.
  std::uint64_t available = UINT64_MAX;
  std::uint64_t kibibytes = 0;
  // meminfo gives kibibytes.
  if (keyedNumber(meminfo, "MemAvailable:", kibibytes)) available = kibibytes * 1024;
  std::uint64_t cap = 0;
  // Without a number in the limit ("max", or no file) the group adds no cap.
  if (leadingNumber(limit, cap)) {
    std::uint64_t used = 0;
    // Unreadable usage counts as 0.
    leadingNumber(usage, used);
    std::uint64_t reclaimable = 0;
    if (keyedNumber(stat, "total_inactive_file", reclaimable) ||
        keyedNumber(stat, "inactive_file", reclaimable)) {
      // Subtracted with a floor at zero, so a stat larger than usage cannot wrap around.
      used -= std::min(used, reclaimable);
    }
    // Usage at or over the limit leaves 0; a 1 GiB limit with 1.2 GiB in use gives 0.
    available = std::min(available, cap > used ? cap - used : 0);
  }
  return available;
}

std::vector<MemoryGroupFolder> memoryGroupFolders(const std::string& procSelfCgroup,
                                                  const std::string& mountinfo) {
  std::vector<MemoryGroupFolder> folders;
  // v1 goes first and v2 second, and each hierarchy that is found adds its own folders.
  for (const bool unified : {false, true}) {
    std::string group = groupPath(procSelfCgroup, unified);
    CgroupMount mount;
    if (group.empty() || !findMount(mountinfo, unified, mount)) continue;
    // The group's path below the mounted folder; a group outside it (seen
    // from another cgroup namespace) is taken as the mount's own.
    const std::string root = mount.root == "/" ? "" : mount.root;
    // The group must match the root on a path-component boundary: a root of /a does not match a
    // group of /ab.
    if (group.compare(0, root.size(), root) == 0 &&
        (group.size() == root.size() || group[root.size()] == '/')) {
      group = group.substr(root.size());
    } else {
      group.clear();
    }
    // A mount point of "/" becomes "" so that joined paths do not start with "//".
    const std::string point = mount.point == "/" ? "" : mount.point;
    // Walks up to the root. Point /sys/fs/cgroup with group /user.slice/u.service pushes
    // .../user.slice/u.service, then .../user.slice, then /sys/fs/cgroup itself.
    for (;;) {
      if (group == "/") group.clear();
      folders.push_back({point + group, unified});
      if (group.empty()) break;
      group.erase(group.find_last_of('/'));
    }
  }
  return folders;
}

std::uint64_t availableMemoryBytes() {
  std::string meminfo = fileText("/proc/meminfo");
  // Without MemAvailable, total physical memory is written in meminfo's format so that the same
  // parser reads it.
  if (meminfo.find("MemAvailable:") == std::string::npos) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0) {
      meminfo = "MemAvailable: " +
                std::to_string(static_cast<std::uint64_t>(pages) * pageSize / 1024) + " kB\n";
    }
  }
  // No limit text, so this is the machine's figure alone.
  std::uint64_t available = availableMemoryBytesFrom(meminfo, "", "");
  for (const MemoryGroupFolder& folder :
       memoryGroupFolders(fileText("/proc/self/cgroup"), fileText("/proc/self/mountinfo"))) {
    const std::string& f = folder.path;
    const bool v2 = folder.unified;
    // Each folder can only lower the result; the v2 and v1 file names differ, and memory.stat is
    // named the same in both.
    available = std::min(available,
                         availableMemoryBytesFrom(
                             meminfo, fileText(f + (v2 ? "/memory.max" : "/memory.limit_in_bytes")),
                             fileText(f + (v2 ? "/memory.current" : "/memory.usage_in_bytes")),
                             fileText(f + "/memory.stat")));
  }
  return available;
}

std::string formatBytes(std::uint64_t bytes) {
  // One decimal place; anything below 1 GiB is shown in MiB, so 512 KiB gives "0.5 MiB".
  constexpr double kMiB = 1024.0 * 1024.0;
  constexpr double kGiB = 1024.0 * kMiB;
  constexpr double kTiB = 1024.0 * kGiB;
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(1);
  const double b = static_cast<double>(bytes);
  if (b >= kTiB) {
    text << b / kTiB << " TiB";
  } else if (b >= kGiB) {
    text << b / kGiB << " GiB";
  } else {
    text << b / kMiB << " MiB";
  }
  return text.str();
}

}  // namespace kestrel::detail
