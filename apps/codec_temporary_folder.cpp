#include "apps/codec_temporary_folder.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kestrel::app {
namespace {

// The folder, for the signal handler: the path is in place before the
// descriptor is published, and the descriptor is -1 once it is removed.
char gFolder[PATH_MAX];
volatile std::sig_atomic_t gFolderDescriptor = -1;

// Where a name lies in an entry that getdents64 returns (struct
// linux_dirent64: inode 8 bytes, offset 8, record length 2, type 1, name).
constexpr std::size_t kRecordLengthAt = 16;
constexpr std::size_t kNameAt = 19;

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void removeAtExit() { removeCodecTemporaryFolder(); }

}  // namespace

void useOwnCodecTemporaryFolder() {
  if (gFolderDescriptor >= 0) return;
  std::string parent = "/tmp";
  for (const char* variable : {"OPENCV_TEMP_PATH", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') {
      parent = value;
      break;
    }
  }
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const std::string folder = parent + (parent == "/" ? "" : "/") + "kestrel-XXXXXX";
  if (folder.size() >= sizeof gFolder) return;
  std::vector<char> name(folder.begin(), folder.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return;
  const int descriptor = open(name.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    rmdir(name.data());
    return;
  }
  std::memcpy(gFolder, name.data(), name.size());
  gFolderDescriptor = descriptor;
  setenv("OPENCV_TEMP_PATH", gFolder, 1);
  std::atexit(removeAtExit);
}

void removeCodecTemporaryFolder() noexcept {
  const int descriptor = gFolderDescriptor;
  if (descriptor < 0) return;
  gFolderDescriptor = -1;
  // Read the entries from the start, remove them, and again until only "."
  // and ".." are left (or what is left cannot be removed).
  alignas(8) char entries[4096];
  for (bool removed = true; removed;) {
    removed = false;
    if (lseek(descriptor, 0, SEEK_SET) != 0) break;
    const long bytes = syscall(SYS_getdents64, descriptor, entries, sizeof entries);
    for (long at = 0; at < bytes;) {
      unsigned short length;
      std::memcpy(&length, entries + at + kRecordLengthAt, sizeof length);
      const char* name = entries + at + kNameAt;
      if (!isDotOrDotDot(name) && unlinkat(descriptor, name, 0) == 0) removed = true;
      at += length;
    }
  }
  close(descriptor);
  rmdir(gFolder);
}

}  // namespace kestrel::app
