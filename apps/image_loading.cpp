#include "apps/image_loading.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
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
    return static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX));
  };
  try {
    checkFits(clamped(size.height), clamped(size.width), options);
  } catch (const InsufficientMemory& e) {
    return e.what();
  }
  return "";
}

// Reads what is left of an open file.
bool readAll(int fd, std::vector<std::uint8_t>& bytes, std::string& error) {
  bytes.clear();
  bool ok = true;
  std::uint8_t buffer[1 << 16];
  for (;;) {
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

LoadedImage loadImage(const std::string& path, const Options& options) {
  LoadedImage loaded;
  std::vector<std::uint8_t> bytes;
  std::string error;
  try {
    const bool read = path == kStandardInputPath ? readStandardInput(bytes, error)
                                                 : readWholeFile(path, bytes, error);
    if (!read) {
      loaded.problem = error;
      return loaded;
    }
    DeclaredSize size;
    if (readDeclaredSize(bytes, size)) {
      loaded.problem = memoryProblem(size, options);
      if (!loaded.problem.empty()) {
        loaded.status = LoadedImage::Status::TooLarge;
        return loaded;
      }
    }
    loaded.image = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception&) {
    loaded.image.release();
  } catch (const std::bad_alloc&) {
    loaded.image.release();
  }
  if (!loaded.image.empty()) loaded.status = LoadedImage::Status::Loaded;
  return loaded;
}

}  // namespace kestrel::app
