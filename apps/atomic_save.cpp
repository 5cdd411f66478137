#include "apps/atomic_save.h"

#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace kestrel::app {

std::string extensionOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

bool saveImageAtomically(const cv::Mat& image, const std::string& path, std::string& error) {
  std::vector<uint8_t> encoded;
  try {
    if (!cv::imencode(extensionOf(path), image, encoded)) {
      error = "cannot encode the image for " + path;
      return false;
    }
  } catch (const cv::Exception&) {
    error = "no image format is known for the extension of " + path;
    return false;
  }
  std::string temporary = path + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  temporary = name.data();
  std::size_t written = 0;
  while (written < encoded.size()) {
    const ssize_t n = write(fd, encoded.data() + written, encoded.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool complete = written == encoded.size() && fsync(fd) == 0;
  const int savedErrno = errno;
  // mkstemp creates the file readable by its owner only; give it the usual
  // permissions of a new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  if (close(fd) != 0 || !complete) {
    std::remove(temporary.c_str());
    error = "cannot write " + path + ": " + std::strerror(complete ? errno : savedErrno);
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace kestrel::app
