// Showing the result in a window, where a display allows it.
//
// The window is shown by a child process: the program itself, started again
// with kWindowProcessArgument, reading the image from a pipe. The GUI toolkit
// behind OpenCV ends the process it runs in when it cannot open a window (a
// platform plugin that cannot load aborts; a lost display connection exits),
// so it never runs in the process that holds the result: whatever ends the
// child, the program goes on and saves.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace kestrel::app {

// The hidden argument that makes a program the window process of another;
// the window's title follows it.
constexpr const char* kWindowProcessArgument = "--internal-window-process";

// True when a display is named (DISPLAY is set) and its X server answers.
bool displayAvailable();

// Shows the image in a window titled `title` until a key is pressed, in a
// child process. False, with a one-line reason, when the window could not be
// shown or the child ended otherwise than by the key.
bool showUntilKeyPressed(const char* title, const cv::Mat& image, std::string& failure);

// The child's side: reads an encoded image from standard input and shows it
// in a window titled `title` until a key is pressed. Returns the exit status.
int runWindowProcess(const char* title);

}  // namespace kestrel::app
