/*
 * Reads an image from a file or standard input whole into memory, reads the size its header
 * declares, and refuses the image before decoding when a pair of that size would not fit the
 * memory budget. loadImage calls readImageFile, then memoryProblem, then decodeImageFile, stopping
 * at the first step that fails and carrying that step's reason into LoadedImage.problem. Decoding
 * runs with standard error sent to /dev/null.
 */
#include "apps/image_loading.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "apps/command_line.h"
#include "apps/image_header.h"

namespace kestrel::app {
namespace {

// "" when a pair of images of this size fits the memory available, else why
// not (the library's message).
std::string memoryProblem(const DeclaredSize& size, const Options& options) {
  // Any size beyond an int64 is as far beyond every machine.
  const auto clamped = [](std::uint64_t n) {
    // A header declaring a side of 2^64 - 1 becomes INT64_MAX here, so the cast never gives
    // checkFits a negative size.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX));
  };
  try {
    // Height comes first, then width; checkFits reports a pair that does not fit by throwing
    // InsufficientMemory.
    checkFits(clamped(size.height), clamped(size.width), options);
  } catch (const InsufficientMemory& e) {
    return e.what();
  }
  return "";
}

// Standard error sent to /dev/null for the object's life, then restored.
class HeldBackStandardError {
 public:
  HeldBackStandardError() {
    // Both the C++ and C streams are flushed before the descriptor is swapped, so text already
    // buffered still reaches the real standard error.
    std::cerr.flush();
    std::fflush(stderr);
    // When dup fails, standard error is left as it is and the destructor has nothing to restore.
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~HeldBackStandardError() {
    // Flushed again so what the decoders buffered goes to /dev/null, not to the restored stream.
    std::cerr.flush();
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  HeldBackStandardError(const HeldBackStandardError&) = delete;
  HeldBackStandardError& operator=(const HeldBackStandardError&) = delete;

 private:
  int saved_ = -1;
};

// Reads what is left of an open file.
bool readAll(int fd, std::vector<std::uint8_t>& bytes, std::string& error) {
  bytes.clear();
  bool ok = true;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    // A read interrupted by a signal (-1 with EINTR) is retried; 0 is end of input.
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = std::strerror(errno);
      ok = false;
      break;
    }
  }
  return ok;
}

}  // namespace

bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                   std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  const bool ok = readAll(fd, bytes, error);
  close(fd);
  return ok;
}

bool readStandardInput(std::vector<std::uint8_t>& bytes, std::string& error) {
  return readAll(STDIN_FILENO, bytes, error);
}

bool readImageFile(const std::string& path, ImageFile& file, std::string& error) {
  // Reset first, so a failed read leaves no bytes or size from an earlier call.
  file = ImageFile();
  const bool read = path == kStandardInputPath ? readStandardInput(file.bytes, error)
                                               : readWholeFile(path, file.bytes, error);
  if (!read) return false;
  if (file.bytes.empty()) {
    error = "the file is empty";
    return false;
  }
  // False here is no error: with no size declared, the memory check is skipped and the decoder
  // decides.
  file.sizeDeclared = readDeclaredSize(file.bytes, file.size);
  return true;
}

bool decodeImageFile(const ImageFile& file, int flags, cv::Mat& image, std::string& reason) {
  image.release();
  try {
    // The guard lives only inside the try, so standard error is restored before any reason is
    // returned.
    const HeldBackStandardError quiet;
    image = cv::imdecode(file.bytes, flags);
  } catch (const cv::Exception&) {
    // A decoder exception is treated like an empty result and gets the reason below.
    image.release();
  } catch (const std::bad_alloc&) {
    reason = "not enough memory to decode it";
    return false;
  }
  if (!image.empty()) return true;
  // A header that was recognised but whose pixels failed to decode means damage; no recognised
  // header means an unknown format.
  reason = file.sizeDeclared ? "its pixels cannot be decoded: the file is cut short or damaged"
                             : "not an image file of a format this program reads";
  return false;
}

LoadedImage loadImage(const std::string& path, const Options& options) {
  LoadedImage loaded;
  ImageFile file;
  std::string error;
  try {
    if (!readImageFile(path, file, error)) {
      loaded.problem = error;
      return loaded;
    }
  } catch (const std::bad_alloc&) {
    loaded.problem = "not enough memory to read it";
    return loaded;
  }
  if (file.sizeDeclared) {
    loaded.problem = memoryProblem(file.size, options);
    if (!loaded.problem.empty()) {
      loaded.status = LoadedImage::Status::TooLarge;
      return loaded;
    }
  }
  // When decoding fails, the status stays Unreadable and problem holds the decoder's reason.
  if (decodeImageFile(file, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION, loaded.image,
                      loaded.problem)) {
    loaded.status = LoadedImage::Status::Loaded;
  }
  return loaded;
}

}  // namespace kestrel::app
