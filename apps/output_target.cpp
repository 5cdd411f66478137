/*
 * Checks, before the solver runs, that the outputs can be written. It follows symbolic links to
 * the file a path names, checks that file or its folder, records the permission bits and owner the
 * saved file gets, and tries creating a temporary file beside it. It checks the extension's format
 * by encoding a test pattern and decoding it back, and applies per-format size limits. It also
 * compares paths to tell when two outputs, or an output and an input, name one file.
 */
#include "apps/output_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "apps/temporary_file.h"

namespace kestrel::app {
namespace {

// What the message names as the formats that hold the depth image exactly.
constexpr const char* kExactFormats = "use .png, .bmp, .tif or .pgm";

// The largest width and height the encoders of some formats take (found by
// encoding: WebP's own limit, libjpeg's JPEG_MAX_DIMENSION, libpng's default
// user limit); the other formats take any size an image can have.
struct SizeLimit {
  // The extension is compared with formatOf's lower-case result; format names the limit in
  // messages; largest is the most pixels a side.
  const char* extension;
  const char* format;
  int largest;
};
// Each JPEG spelling has its own entry because matching is by exact extension; formats not listed
// have no limit here.
constexpr SizeLimit kSizeLimits[] = {{".webp", "WebP", 16383},   {".jpg", "JPEG", 65500},
                                     {".jpeg", "JPEG", 65500},   {".jpe", "JPEG", 65500},
                                     {".png", "PNG", 1000000}};

// The most symbolic links followed, as the kernel does (ELOOP beyond).
constexpr int kMostLinks = 40;

// "out.png" gives ".", "/out.png" gives "/", and "a/b/out.png" gives "a/b".
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A depth image of this size holding every level 0, 16, ..., 240.
cv::Mat levelPattern(cv::Size size) {
  cv::Mat pattern(size, CV_8UC1);
  for (int r = 0; r < size.height; ++r)
    for (int c = 0; c < size.width; ++c)
      pattern.at<uint8_t>(r, c) = static_cast<uint8_t>(16 * ((r * size.width + c) % 16));
  return pattern;
}

// The image comes back from the format's writer and reader exactly.
bool holdsExactly(const std::string& extension, const cv::Mat& image) {
  const cv::utils::logging::LogLevel level = cv::utils::logging::getLogLevel();
  // Silenced so a failing encoder logs nothing; the old level is restored after the try, even when
  // an exception was caught.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  bool exact = false;
  try {
    std::vector<uint8_t> encoded;
    if (cv::imencode(extension, image, encoded)) {
      const cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
      // Decoded unchanged, so a format that gives back colour or 16-bit pixels fails the type test
      // even if the values agree.
      exact = decoded.type() == image.type() && decoded.size() == image.size() &&
              cv::countNonZero(decoded != image) == 0;
    }
  } catch (const cv::Exception&) {
    exact = false;
  }
  cv::utils::logging::setLogLevel(level);
  return exact;
}

// Follows symbolic links from path to the file they name, which need not
// exist yet: file receives it and status its status when it exists (exists
// true). False with the system's reason when a link cannot be read.
bool followLinks(const std::string& path, std::string& file, struct stat& status, bool& exists,
                 std::string& reason) {
  file = path;
  exists = false;
  for (int links = 0;; ++links) {
    // lstat examines the link itself. ENOENT means the named file is not there yet, which is
    // success with exists false; any other error fails.
    if (lstat(file.c_str(), &status) != 0) {
      if (errno != ENOENT) {
        reason = std::strerror(errno);
        return false;
      }
      return true;
    }
    if (!S_ISLNK(status.st_mode)) {
      exists = true;
      return true;
    }
    if (links == kMostLinks) {
      reason = std::strerror(ELOOP);
      return false;
    }
    // A link's st_size is the length of its target, or 0 on some file systems, hence 255. readlink
    // does not terminate the string, so a result filling the buffer may be cut short and is
    // refused.
    std::vector<char> link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1);
    const ssize_t length = readlink(file.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<std::size_t>(length) >= link.size()) {
      reason = std::strerror(length < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    const std::string linked(link.data(), static_cast<std::size_t>(length));
    if (linked.empty()) {
      reason = std::strerror(ENOENT);
      return false;
    }
    // A relative target is taken from the link's folder: "out/d.png" linking to "real.png" gives
    // "out/real.png". A link with no slash in its path keeps the target as it is.
    file = linked.front() == '/' || file.find('/') == std::string::npos
               ? linked
               : folderOf(file) + "/" + linked;
  }
}

}  // namespace

std::string extensionOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "v1.2/out" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

std::string formatOf(const std::string& path) {
  std::string format = extensionOf(path);
  for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return format;
}

bool prepareOutputTarget(const std::string& path, OutputTarget& target, std::string& error) {
  target = OutputTarget();
  target.path = path;
  auto fail = [&](const std::string& reason) {
    error = "cannot write " + path + ": " + reason;
    return false;
  };
  std::string file, reason;
  struct stat status;
  if (!followLinks(path, file, status, target.exists, reason)) return fail(reason);
  target.file = file;
  target.folder = folderOf(file);
  // The extension is taken from the path as given, not from the followed file, so a link "out.png"
  // to "data" is still written as PNG.
  target.extension = extensionOf(path);
  const std::string named = file == path ? "" : " (" + file + ")";

  if (target.exists) {
    if (S_ISDIR(status.st_mode)) return fail("it is a folder" + named);
    if (!S_ISREG(status.st_mode)) return fail("it exists and is not a regular file" + named);
    if (access(file.c_str(), W_OK) != 0) {
      return fail("the file" + named + " exists and may not be written: " +
                  std::strerror(errno));
    }
    // Keeps the setuid, setgid and sticky bits with the permissions, but not the file type.
    target.mode = status.st_mode & 07777;
    target.owner = status.st_uid;
    target.group = status.st_gid;
  } else {
    struct stat folder;
    if (stat(target.folder.c_str(), &folder) != 0) {
      return fail(errno == ENOENT ? "the folder " + target.folder + " does not exist"
                                  : "the folder " + target.folder + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(folder.st_mode)) return fail(target.folder + " is not a folder");
    // The umask can only be read by setting it, so it is set to 0 and restored at once; a umask of
    // 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    target.mode = 0666 & ~mask;
  }
  // The final write creates a temporary file beside the target and renames
  // it; try that now.
  std::string temporaryError;
  if (!probeTemporaryFile(target.folder, temporaryError)) {
    return fail("no temporary file can be created in the folder " + target.folder + ": " +
                temporaryError);
  }
  return true;
}

bool checkOutputSize(const std::string& path, const std::string& what, cv::Size size,
                     std::string& error) {
  const std::string format = formatOf(path);
  for (const SizeLimit& limit : kSizeLimits) {
    // Either side too large is enough: a WebP of 16384x10 is refused.
    if (format == limit.extension && (size.width > limit.largest || size.height > limit.largest)) {
      error = "cannot write " + path + ": the " + what + " is " + std::to_string(size.width) +
              "x" + std::to_string(size.height) + " pixels, and " + limit.format +
              " takes at most " + std::to_string(limit.largest) + " pixels a side";
      return false;
    }
  }
  return true;
}

bool checkOutputFormat(const std::string& path, cv::Size imageSize, std::string& error,
                       std::string& warning) {
  const std::string extension = extensionOf(path);
  const std::string format = formatOf(path);
  warning.clear();
  if (extension.empty()) {
    error = "cannot write " + path + ": it has no extension to choose the image format by; " +
            kExactFormats;
    return false;
  }
  if (!cv::haveImageWriter(path)) {
    error = "cannot write " + path + ": no image format is known for the extension '" +
            extension + "'; " + kExactFormats;
    return false;
  }
  if (!checkOutputSize(path, "depth image", imageSize, error)) return false;
  // Accepted before the round trip, which JPEG would fail.
  if (format == ".jpg" || format == ".jpeg" || format == ".jpe") {
    warning = "warning: JPEG is lossy; " + path +
              " will not hold the depth levels exactly (.png, .bmp, .tif or .pgm would)";
    return true;
  }
  // The pattern is as large as the depth image, so the limits the encoder checks for that size are
  // tested too.
  if (!holdsExactly(extension, levelPattern(imageSize))) {
    error = "cannot write " + path + ": the '" + extension +
            "' format cannot hold the 8-bit grey depth image exactly; " + kExactFormats;
    return false;
  }
  return true;
}

bool sameFile(const std::string& output, const std::string& input) {
  struct stat a, b;
  if (stat(output.c_str(), &a) == 0 && stat(input.c_str(), &b) == 0) {
    // Device and inode also match hard links and different spellings of one path.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  // Paths of files not there yet, made absolute first: a relative path none
  // of whose components exists stays relative in weakly_canonical.
  std::error_code ignored;
  const auto resolved = [&ignored](const std::string& path) {
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    // Any error gives an empty path and leaves ignored set for the caller's check.
    return ignored ? std::filesystem::path() : std::filesystem::weakly_canonical(absolute, ignored);
  };
  const std::filesystem::path resolvedOutput = resolved(output);
  // One error code serves both calls, so the output's is checked before the second call can
  // overwrite it.
  if (ignored) return false;
  const std::filesystem::path resolvedInput = resolved(input);
  return !ignored && resolvedOutput == resolvedInput;
}

bool sameOutputFile(const std::string& first, const std::string& second) {
  std::string files[2] = {first, second};
  for (std::string& file : files) {
    std::string linked, reason;
    struct stat status;
    bool exists = false;
    // A path whose links cannot be followed is compared as given.
    if (followLinks(file, linked, status, exists, reason)) file = linked;
  }
  return sameFile(files[0], files[1]);
}

}  // namespace kestrel::app
