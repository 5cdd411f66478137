// The file the depth image is saved to, checked before the solver starts:
// the format its extension names must hold the image exactly, and the file
// must be one this program may replace. The final write (atomic_save.h)
// then only repeats what was checked.
#pragma once

#include <sys/types.h>

#include <string>

#include <opencv2/core.hpp>

namespace kestrel::app {

struct OutputTarget {
  std::string path;       // as the user gave it, for messages
  std::string file;       // the file replaced: path with symbolic links followed
  std::string folder;     // file's folder, where the temporary file goes
  std::string extension;  // ".png": names the format
  mode_t mode = 0644;     // permission bits the saved file gets
  bool exists = false;    // file exists; the saved file then keeps its owner too
  uid_t owner = 0;
  gid_t group = 0;
};

// Checks that the depth image can be saved to path and says where: symbolic
// links are followed to the file they name; an existing file must be a
// regular file this user may write (its permission bits and owner are then
// kept), a new one is created with the usual permissions (0666 less the
// umask); the folder must take a temporary file. False, with a one-line
// reason "cannot write PATH: ...", when any of it fails.
bool prepareOutputTarget(const std::string& path, OutputTarget& target, std::string& error);

// Checks that the format path's extension names can hold an 8-bit grey image
// of this size exactly: PNG, BMP, TIFF and PGM can (and others whose writer
// gives back the very image). JPEG is accepted with a warning, as it is
// lossy; a format that cannot (PBM, PPM, WebP, EXR...), an unknown
// extension or an image beyond the format's size limit (checkOutputSize) is
// refused. False, with a one-line reason, when refused.
bool checkOutputFormat(const std::string& path, cv::Size imageSize, std::string& error,
                       std::string& warning);

// Checks that the format path's extension names takes an image of this
// size: WebP at most 16383 pixels a side, JPEG 65500, PNG 1000000. False,
// with a one-line reason naming the limit and what ("the colour picture")
// would not fit, when it does not.
bool checkOutputSize(const std::string& path, const std::string& what, cv::Size size,
                     std::string& error);

// True when the output would overwrite the input: both exist and are the
// same file (device and inode), or their paths, links resolved, are equal.
bool sameFile(const std::string& output, const std::string& input);

// True when two outputs would write one file: sameFile once each path's
// symbolic links are followed to the file they name (which need not exist:
// a link to a file not yet there names it too).
bool sameOutputFile(const std::string& first, const std::string& second);

// The extension of a path's last component, with its dot (".png"), or "".
std::string extensionOf(const std::string& path);

// The format the extension names: the extension in lower case (".PNG" and
// ".png" are ".png"), or "".
std::string formatOf(const std::string& path);

}  // namespace kestrel::app
