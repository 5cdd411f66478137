// Runs a built program the way a user would and collects what it did.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::detail::testing {

struct ProgramRun {
  int exitStatus = -1;    // exit status, or 128 + signal when it was killed
  std::string out;        // standard output
  std::string err;        // standard error
  bool timedOut = false;  // it was stopped because it ran past its time-out
  std::uint64_t peakResidentBytes = 0;  // the program's peak resident set size
};

// How the program's process is set up besides its arguments and environment.
struct ProcessSetup {
  // Standard input: /dev/null, or a pipe carrying these bytes (at most the
  // pipe's capacity, 64 KiB) when pipeInput is set.
  bool pipeInput = false;
  std::string input;
  // Standard output: a file read back as ProgramRun::out, or a pipe whose
  // reading end is closed before the program starts (every write to it
  // fails; out is then empty).
  bool closedOutputPipe = false;
  // Run as this user and group (with no supplementary groups) when >= 0.
  int userId = -1;
  int groupId = -1;
  // RLIMIT_NPROC, when >= 0: the user's processes and threads.
  long processLimit = -1;
  // A control group's cgroup.procs file the process moves itself into.
  std::string controlGroupProcs;
};

// Generous enough for a full solver run, and below the per-test limit of the
// test driver, so that a hung program is stopped here (with its output kept)
// rather than orphaned when the driver kills the test.
constexpr double kDefaultTimeoutSeconds = 540.0;

// Runs program with args in workingDirectory, standard input closed, with the
// extra environment assignments ("NAME=value"; "NAME=" removes NAME). A run
// that outlasts timeoutSeconds is stopped and reported with timedOut set.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workingDirectory,
                      const std::vector<std::string>& environment = {"DISPLAY="},
                      double timeoutSeconds = kDefaultTimeoutSeconds,
                      const ProcessSetup& setup = {});

// A program started in the background, in a process group of its own, with
// its standard output and error captured to files. The destructor stops it
// (and anything it started) if it is still running.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workingDirectory,
                 const std::vector<std::string>& environment = {"DISPLAY="},
                 const ProcessSetup& setup = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // True while the program has not ended.
  bool running();
  // What it has written to standard output / error so far.
  std::string outSoFar() const;
  std::string errSoFar() const;
  // Waits for the end; past timeoutSeconds the program is stopped and the
  // result has timedOut set.
  ProgramRun wait(double timeoutSeconds = kDefaultTimeoutSeconds);
  // Sends SIGTERM to its process group, then SIGKILL if it has not ended
  // within a few seconds; returns once it has ended.
  void stop();
  // Sends a signal to its process group while it runs (as a terminal's
  // Ctrl-C does to the foreground group).
  void signal(int number);

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::uint64_t peakResidentBytes_ = 0;
  std::string captureDir_;
};

// A new empty temporary directory; removed by removeTree.
std::string makeTemporaryDirectory();
void removeTree(const std::string& path);

// Lines of a text, without their line ends.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace kestrel::detail::testing
