/*
 * Shows a result image in a window run by a separate process. displayAvailable probes the X
 * display. showUntilKeyPressed encodes the image as PNG, forks and re-executes the running binary
 * with kWindowProcessArgument and the title, writes the bytes down one pipe and reads the child's
 * stderr from another. runWindowProcess is the child's side. The parent turns the exit status and
 * first diagnostic line into a one-line failure.
 */
#include "apps/display.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include "apps/image_loading.h"

namespace kestrel::app {
namespace {

// Executing this link starts the same binary that is running, whatever path it was launched by.
constexpr const char* kSelf = "/proc/self/exe";
// Of the child's diagnostics, the first line is kept for the message.
constexpr std::size_t kMostDiagnosticBytes = 4096;

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    // An interrupted write is retried; a zero or failed write gives up, as when the reader has
    // closed its end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Everything until end of file, of which the first `keep` bytes are kept.
std::string drain(int fd, std::size_t keep) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading continues past keep so the child never blocks on a full pipe; the surplus is
    // discarded.
    if (text.size() < keep)
      text.append(buffer, std::min(static_cast<std::size_t>(n), keep - text.size()));
  }
  return text;
}

std::string firstLine(const std::string& text) {
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_first_of("\r\n", start) - start);
}

}  // namespace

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

bool showUntilKeyPressed(const char* title, const cv::Mat& image, std::string& failure) {
  std::vector<uint8_t> encoded;
  if (!cv::imencode(".png", image, encoded)) {
    failure = "the image could not be handed to the window process";
    return false;
  }
  int input[2], diagnostics[2];
  // O_CLOEXEC keeps these descriptors out of the exec'd child except the copies dup2 places on its
  // standard streams.
  if (pipe2(input, O_CLOEXEC) != 0) {
    failure = std::string("no pipe to the window process: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(diagnostics, O_CLOEXEC) != 0) {
    failure = std::string("no pipe from the window process: ") + std::strerror(errno);
    close(input[0]);
    close(input[1]);
    return false;
  }
  // Prepared before fork: the child only makes system calls until exec.
  std::string titleArgument = title;
  char* const argv[] = {const_cast<char*>(kSelf), const_cast<char*>(kWindowProcessArgument),
                        titleArgument.data(), nullptr};
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    dup2(input[0], STDIN_FILENO);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(diagnostics[1], STDERR_FILENO);
    // The window goes when the program goes, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, the death signal would never come; a changed
    // parent id shows that.
    if (getppid() != parent) _exit(1);
    // The program ignores SIGPIPE and ignored dispositions survive exec, so the default is
    // restored for the window process.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &standard, nullptr);
    execv(kSelf, argv);
    // Reached only when execv fails; _exit skips the atexit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  close(input[0]);
  // Without closing the parent's copy of the write end, drain would never see end of file.
  close(diagnostics[1]);
  if (child < 0) {
    failure = std::string("the window process cannot be started: ") + std::strerror(errno);
    close(input[1]);
    close(diagnostics[0]);
    return false;
  }
  // A child that ends before reading it all closes the pipe: the write then
  // fails (SIGPIPE is ignored by the program) and the status below says why.
  writeAll(input[1], encoded);
  close(input[1]);
  // Draining before waitpid keeps a child with much stderr output from blocking on a full pipe
  // while the parent waits.
  const std::string said = firstLine(drain(diagnostics[0], kMostDiagnosticBytes));
  close(diagnostics[0]);
  int status = 0;
  // The body is empty: waitpid is retried only while a signal interrupts it.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::string how;
  if (WIFSIGNALED(status)) {
    how = std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + ", " +
          strsignal(WTERMSIG(status));
  } else {
    how = "ended with status " + std::to_string(WEXITSTATUS(status));
  }
  failure = "the window process " + how + (said.empty() ? "" : ": " + said);
  return false;
}

int runWindowProcess(const char* title) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!readStandardInput(bytes, error)) return 1;
  const cv::Mat image = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
  if (image.empty()) return 1;
  cv::namedWindow(title, cv::WINDOW_AUTOSIZE);
  cv::imshow(title, image);
  // A delay of 0 waits for a key indefinitely.
  cv::waitKey(0);
  cv::destroyAllWindows();
  return 0;
}

}  // namespace kestrel::app
