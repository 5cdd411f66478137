/*
 * Encodes an image into memory with OpenCV, then puts the bytes in place of the target file. It
 * writes them to a temporary file in the target's folder, sets that file's owner, group and mode,
 * syncs it and renames it over the target. encodeImage must come first: writeAtomically reads its
 * target through the pointer that encodeImage stores, so the OutputTarget must outlive the
 * EncodedImage. Once createTemporary has given a file, every path, failed or not, ends by calling
 * unregisterTemporary, and each failure unlinks the temporary file first.
 */
#include "apps/atomic_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "apps/temporary_file.h"

namespace kestrel::app {
namespace {

// The test hook's pause in milliseconds; 0 when not asked for.
int pauseBeforeRename() {
  const char* text = std::getenv("KESTREL_TEST_PAUSE_BEFORE_RENAME_MS");
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long milliseconds = std::strtol(text, &end, 10);
  // Only a whole string of digits from 1 to 60000 counts: "250" pauses 250 ms, while an empty
  // value, "250ms", "0" or "70000" give 0 and no pause.
  return *text != '\0' && *end == '\0' && milliseconds >= 1 && milliseconds <= 60000
             ? static_cast<int>(milliseconds)
             : 0;
}

// Loops because write may take fewer bytes than asked. An interrupted write is retried, and a
// write that takes nothing sets EIO so the caller's strerror has a reason. An empty vector writes
// nothing and succeeds.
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

bool encodeImage(const cv::Mat& image, const OutputTarget& target, EncodedImage& encoded,
                 std::string& error) {
  // The target is recorded before encoding, so the EncodedImage names its target even when the
  // encoder fails.
  encoded.target = &target;
  encoded.bytes.clear();
  std::string reason;
  try {
    if (cv::imencode(target.extension, image, encoded.bytes)) return true;
  } catch (const cv::Exception& e) {
    // OpenCV's message may span lines; newlines become spaces so that the error stays on one line.
    reason = ": " + e.err;
    for (char& c : reason) c = c == '\n' ? ' ' : c;
  }
  // The extension holds its dot, as imencode needs, so ".png" gives "the png encoder failed on an
  // image of 640x480 pixels".
  error = "cannot write " + target.path + ": the " + target.extension.substr(1) +
          " encoder failed on an image of " + std::to_string(image.cols) + "x" +
          std::to_string(image.rows) + " pixels" + reason;
  return false;
}

bool writeAtomically(const EncodedImage& image, std::string& error) {
  const OutputTarget& target = *image.target;
  const std::vector<uint8_t>& encoded = image.bytes;
  auto fail = [&](const std::string& reason) {
    error = "cannot write " + target.path + ": " + reason;
    return false;
  };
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
      // When the full change is refused, only the group is tried (-1 leaves the owner as it is). A
      // refusal of that too is not an error: errno is cleared so that it is not reported below.
      if (fchown(fd, static_cast<uid_t>(-1), target.group) != 0) errno = 0;
    }
  }
  complete = complete && fchmod(fd, target.mode) == 0 && fsync(fd) == 0;
  // Taken before close, so a failure of write, fchmod or fsync is the reason reported. When all of
  // those succeeded and only close fails, close's own errno is used instead.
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
  // The rename goes to target.file, while messages name target.path.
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
    // A folder that cannot be opened or synced is ignored: the file is already in place, so the
    // save counts as done.
    fsync(folder);
    close(folder);
  }
  return true;
}

}  // namespace kestrel::app
