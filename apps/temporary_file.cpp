#include "apps/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <random>

#include "apps/codec_temporary_folder.h"

namespace kestrel::app {
namespace {

// The temporary file's name: short and of fixed length, so that it fits in
// any folder whatever the target's name ("." + 14 characters).
constexpr const char* kTemporaryPrefix = "/.kestrel-";
constexpr int kRandomCharacters = 6;
constexpr int kMostAttempts = 100;

// The temporary file a save has created and not yet renamed, for the
// signal handler: the path is written only while `registered` is false.
char gTemporaryPath[PATH_MAX];
volatile std::sig_atomic_t gTemporaryRegistered = 0;

void onTerminatingSignal(int signal) {
  if (gTemporaryRegistered) unlink(gTemporaryPath);
  removeCodecTemporaryFolder();
  // The handler was installed with SA_RESETHAND: the signal, raised again,
  // ends the program once the handler returns.
  raise(signal);
}

void registerTemporary(const std::string& path) {
  gTemporaryRegistered = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(gTemporaryPath, path.c_str(), path.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gTemporaryRegistered = 1;
}

}  // namespace

void unregisterTemporary() {
  gTemporaryRegistered = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

int createTemporary(const std::string& folder, std::string& path) {
  static const char kCharacters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kCharacters) - 2);
  for (int attempt = 0; attempt < kMostAttempts; ++attempt) {
    path = (folder == "/" ? "" : folder) + kTemporaryPrefix;
    for (int i = 0; i < kRandomCharacters; ++i) path += kCharacters[pick(random)];
    if (path.size() >= sizeof gTemporaryPath) {
      errno = ENAMETOOLONG;
      return -1;
    }
    registerTemporary(path);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    const int reason = errno;
    unregisterTemporary();
    if (reason != EEXIST) {
      errno = reason;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

void removeTemporaryFileOnTermination() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onTerminatingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
}

bool probeTemporaryFile(const std::string& folder, std::string& error) {
  std::string path;
  const int fd = createTemporary(folder, path);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  close(fd);
  unlink(path.c_str());
  unregisterTemporary();
  return true;
}

}  // namespace kestrel::app
