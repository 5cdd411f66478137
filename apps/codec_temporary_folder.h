// A folder of the program's own for OpenCV's temporary files.
//
// OpenCV's codecs of some formats (PFM, JPEG 2000, OpenEXR, Radiance HDR,
// Sun raster) cannot work in memory: to decode they copy the bytes to a
// temporary file, to encode they write one and read it back. OpenCV makes
// those files in OPENCV_TEMP_PATH, or in /tmp when that is not set, and
// leaves them behind when the codec fails (a PFM declaring a size beyond
// OpenCV's limits, a JPEG 2000 image too small for its encoder). So the
// programs point OPENCV_TEMP_PATH at a new folder of their own, created in
// the folder OpenCV would have used (OPENCV_TEMP_PATH, else TMPDIR, else
// /tmp) and readable by the user only, and remove it with whatever it holds
// when they end: on return from main, by exit(), or by SIGINT, SIGTERM or
// SIGHUP (temporary_file.h).
#pragma once

namespace kestrel::app {

// Creates the folder ("kestrel-XXXXXX") and points OPENCV_TEMP_PATH at it;
// call once, before the first image is decoded. When none can be created,
// OpenCV keeps its own folder: the formats that need a temporary file then
// fail or succeed as they would have.
void useOwnCodecTemporaryFolder();

// Removes the folder and every file in it, if there is one. Only system
// calls: safe in a signal handler.
void removeCodecTemporaryFolder() noexcept;

}  // namespace kestrel::app
