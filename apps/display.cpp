#include "apps/display.h"

#include <dlfcn.h>

#include <cstdlib>

#include <opencv2/highgui.hpp>

namespace kestrel::app {

bool displayAvailable() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (x11 == nullptr) return true;  // cannot ask; trust the variable
  using OpenDisplay = void* (*)(const char*);
  using CloseDisplay = int (*)(void*);
  auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
  auto closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
  bool available = true;
  if (openDisplay != nullptr && closeDisplay != nullptr) {
    void* connection = openDisplay(nullptr);
    available = connection != nullptr;
    if (connection != nullptr) closeDisplay(connection);
  }
  dlclose(x11);
  return available;
}

void showUntilKeyPressed(const char* title, const cv::Mat& image) {
  cv::namedWindow(title, cv::WINDOW_AUTOSIZE);
  cv::imshow(title, image);
  cv::waitKey(0);
}

void closeWindows() { cv::destroyAllWindows(); }

}  // namespace kestrel::app
