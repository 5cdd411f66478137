#include "apps/image_loading.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "apps/command_line.h"
#include "apps/image_header.h"
#include "core/memory_budget.h"
#include "core/size_text.h"

namespace kestrel::app {
namespace {

// Pixels beyond which a size is refused without asking for an estimate
// (whose arithmetic it could overflow): 2^40, beyond any machine's memory
// at several kilobytes per pixel.
constexpr std::uint64_t kMostPixelsEstimated = std::uint64_t{1} << 40;

// "" when a pair of images of this size fits the memory available, else why not.
std::string memoryProblem(const DeclaredSize& size, const Options& options) {
  const std::uint64_t available = detail::availableMemoryBytes();
  if (size.width > INT_MAX || size.height > INT_MAX ||
      size.width * size.height > kMostPixelsEstimated) {
    return "images of " + detail::sizeText(size.width, size.height) +
           " need more memory than any machine has; only " + detail::formatBytes(available) +
           " is available";
  }
  const std::uint64_t needed =
      estimateBytes(static_cast<int>(size.height), static_cast<int>(size.width), options);
  if (needed <= available) return "";
  return "images of " + detail::sizeText(size.width, size.height) + " need " +
         detail::formatBytes(needed) + " of memory, but only " + detail::formatBytes(available) +
         " is available";
}

}  // namespace

namespace {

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
