// Saving an image so that a failed or interrupted save never leaves a
// partial file: encoded in memory, written to a temporary file beside the
// target (temporary_file.h), then renamed over it. A program encodes all its
// outputs before it writes any, so that an encoder's failure leaves none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "apps/output_target.h"

namespace kestrel::app {

// An image encoded in the format of its target, ready to be written.
struct EncodedImage {
  const OutputTarget* target = nullptr;
  std::vector<uint8_t> bytes;
};

// Encodes the image in the format of target.extension. Returns false (with
// a one-line reason) when the encoder fails; nothing is written either way.
bool encodeImage(const cv::Mat& image, const OutputTarget& target, EncodedImage& encoded,
                 std::string& error);

// Puts the encoded image in place of its target's file atomically, with
// target.mode (and, for a file that existed, its owner where the user may
// give it). Returns false (with a one-line reason) when that fails; no file
// is left behind then.
//
// For tests only: KESTREL_TEST_PAUSE_BEFORE_RENAME_MS=<1..60000> in the
// environment makes the save pause that long between writing the temporary
// file and renaming it, so that a test can signal the program while the
// temporary file exists. Any other value is ignored.
bool writeAtomically(const EncodedImage& encoded, std::string& error);

}  // namespace kestrel::app
