// Showing the result in a window, where a display allows it.
#pragma once

#include <opencv2/core.hpp>

namespace kestrel::app {

// True when a window can be opened: an X display is set and answers. The GUI
// toolkit behind OpenCV ends the process when it cannot open one, so this is
// asked before any window call.
bool displayAvailable();

// Shows the image in a window titled `title` until a key is pressed.
void showUntilKeyPressed(const char* title, const cv::Mat& image);

// Closes every window the program opened.
void closeWindows();

}  // namespace kestrel::app
