#include "apps/atomic_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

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

void unregisterTemporary() {
  gTemporaryRegistered = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Creates a new temporary file in the folder (O_EXCL, readable by its owner
// only until the save sets its mode); registered for removal on a signal
// from before it exists. Returns the descriptor, or -1 with errno set.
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

// The test hook's pause in milliseconds; 0 when not asked for.
int pauseBeforeRename() {
  const char* text = std::getenv("KESTREL_TEST_PAUSE_BEFORE_RENAME_MS");
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long milliseconds = std::strtol(text, &end, 10);
  return *text != '\0' && *end == '\0' && milliseconds >= 1 && milliseconds <= 60000
             ? static_cast<int>(milliseconds)
             : 0;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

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

bool saveImageAtomically(const cv::Mat& image, const OutputTarget& target, std::string& error) {
  auto fail = [&](const std::string& reason) {
    error = "cannot write " + target.path + ": " + reason;
    return false;
  };
  std::vector<uint8_t> encoded;
  try {
    if (!cv::imencode(target.extension, image, encoded)) return fail("the image encoder failed");
  } catch (const cv::Exception&) {
    return fail("the image encoder failed");
  }
  std::string temporary;
  const int fd = createTemporary(target.folder, temporary);
  if (fd < 0) {
    return fail("no temporary file can be created in the folder " + target.folder + ": " +
                std::strerror(errno));
  }
  bool complete = writeAll(fd, encoded);
  if (complete && target.exists && (target.owner != geteuid() || target.group != getegid())) {
    // Keep the owner and group where the user may (root may; others may keep
    // a group they belong to); the mode below is set after, as a change of
    // owner clears the set-user-ID and set-group-ID bits.
    if (fchown(fd, target.owner, target.group) != 0) {
      if (fchown(fd, static_cast<uid_t>(-1), target.group) != 0) errno = 0;
    }
  }
  complete = complete && fchmod(fd, target.mode) == 0 && fsync(fd) == 0;
  const int reason = errno;
  if (close(fd) != 0 || !complete) {
    const int why = complete ? errno : reason;
    unlink(temporary.c_str());
    unregisterTemporary();
    return fail(std::strerror(why));
  }
  if (const int pause = pauseBeforeRename()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
  if (rename(temporary.c_str(), target.file.c_str()) != 0) {
    const int why = errno;
    unlink(temporary.c_str());
    unregisterTemporary();
    return fail(std::strerror(why));
  }
  unregisterTemporary();
  // Make the rename itself durable.
  const int folder = open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

}  // namespace kestrel::app
