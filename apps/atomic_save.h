// Saving an image so that a failed or interrupted save never leaves a
// partial file: encoded in memory, written to a temporary file beside the
// target (temporary_file.h), then renamed over it.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "apps/output_target.h"

namespace kestrel::app {

// Encodes the image in the format of target.extension and puts it in place
// of target.file atomically, with target.mode (and, for a file that existed,
// its owner where the user may give it). Returns false (with a one-line
// reason) when that fails; no file is left behind then.
//
// For tests only: KESTREL_TEST_PAUSE_BEFORE_RENAME_MS=<1..60000> in the
// environment makes the save pause that long between writing the temporary
// file and renaming it, so that a test can signal the program while the
// temporary file exists. Any other value is ignored.
bool saveImageAtomically(const cv::Mat& image, const OutputTarget& target, std::string& error);

}  // namespace kestrel::app
