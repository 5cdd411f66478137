// The temporary file a save writes before it renames it over its target:
// created beside the target under a short name of fixed length
// (".kestrel-XXXXXX", so that it fits in any folder whatever the target's
// name), and removed when SIGINT, SIGTERM or SIGHUP ends the program while it
// exists.
#pragma once

#include <string>

namespace kestrel::app {

// Removes the temporary file of a save under way, and the folder of
// OpenCV's temporary files (codec_temporary_folder.h), when SIGINT, SIGTERM
// or SIGHUP ends the program (then ends it with that signal, as it would have
// ended without the handler). Signals ignored at start stay ignored. Call
// once, early.
void removeTemporaryFileOnTermination();

// Creates a new temporary file in the folder (O_EXCL, readable by its owner
// only until the save sets its mode), registered for removal on a signal
// from before it exists; path receives its name. Returns the descriptor, or
// -1 with errno set.
int createTemporary(const std::string& folder, std::string& path);

// The file is gone (renamed or removed): no signal removes it any more.
void unregisterTemporary();

// Creates and removes a temporary file in the folder, as a save would.
// False (with the system's reason) when none can be created.
bool probeTemporaryFile(const std::string& folder, std::string& error);

}  // namespace kestrel::app
