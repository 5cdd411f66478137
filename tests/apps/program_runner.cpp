/*
 * Starts a program in a process group of its own through fork and execve, with its standard output
 * and error sent to files in a fresh capture directory, and reports its exit status, output and
 * peak resident size. The constructor builds every argument and environment string before forking;
 * the child then only sets up its group, directory, descriptors, identity and limits before exec.
 * running() reaps the child without blocking and sets ended_ and status_; wait() polls it up to a
 * deadline, and stop() escalates from SIGTERM to SIGKILL on the whole group.
 */
#include "tests/apps/program_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kestrel::detail::testing {
namespace {
std::string readFile(const std::string& path) {
  // Reads the file byte for byte, so output is returned exactly as the program wrote it.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment of this process with the assignments applied.
std::vector<std::string> childEnvironment(const std::vector<std::string>& assignments) {
  std::vector<std::string> result;
  // Starts from a copy of the whole current environment.
  for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
  for (const std::string& assignment : assignments) {
    const std::size_t eq = assignment.find('=');
    // The name with its "=" forms the prefix, so "DISPLAY=" matches "DISPLAY=:0" but not
    // "DISPLAYS=x".
    const std::string prefix = assignment.substr(0, eq) + "=";
    std::vector<std::string> kept;
    for (const std::string& entry : result)
      if (entry.compare(0, prefix.size(), prefix) != 0) kept.push_back(entry);
    result.swap(kept);
    // Only an assignment with a value is added back: "LANG=C" replaces LANG, while "DISPLAY=" (or
    // a bare name) just removes it. A later assignment to the same name overrides an earlier one.
    if (eq != std::string::npos && eq + 1 < assignment.size()) result.push_back(assignment);
  }
  return result;
}

// The pointers point into the strings' own buffers and end with nullptr, as execve needs; the
// strings must outlive the exec and stay unmodified.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}
}  // namespace

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::string& workingDirectory,
                               const std::vector<std::string>& environment,
                               const ProcessSetup& setup)
    : captureDir_(makeTemporaryDirectory()) {
  const std::string outPath = captureDir_ + "/out";
  const std::string errPath = captureDir_ + "/err";
  // Everything the child needs is prepared here: between fork and exec it
  // only makes system calls.
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv = pointersTo(argStrings);
  std::vector<std::string> envStrings = childEnvironment(environment);
  std::vector<char*> envp = pointersTo(envStrings);
  // The -1 defaults let the close loop in the child skip pipes that were never opened.
  int inputPipe[2] = {-1, -1}, outputPipe[2] = {-1, -1};
  if (setup.pipeInput && pipe(inputPipe) != 0) throw std::runtime_error("pipe failed");
  if (setup.closedOutputPipe && pipe(outputPipe) != 0) throw std::runtime_error("pipe failed");
  // Built before the fork; soft and hard limits are the same value.
  const rlimit processes{static_cast<rlim_t>(setup.processLimit),
                         static_cast<rlim_t>(setup.processLimit)};

  pid_ = fork();
  if (pid_ < 0) {
    removeTree(captureDir_);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // Both child and parent call setpgid, so the group exists whichever runs first.
    setpgid(0, 0);
    if (!setup.controlGroupProcs.empty()) {
      const int group = open(setup.controlGroupProcs.c_str(), O_WRONLY);
      // Status 126 marks a failure to set up the process, 127 a failure to enter the directory or
      // to exec.
      if (group < 0 || write(group, "0", 1) != 1) _exit(126);
      close(group);
    }
    if (chdir(workingDirectory.c_str()) != 0) _exit(127);
    const int in = setup.pipeInput ? inputPipe[0] : open("/dev/null", O_RDONLY);
    const int out = setup.closedOutputPipe
                        ? outputPipe[1]
                        : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const int fd : {inputPipe[0], inputPipe[1], outputPipe[0], outputPipe[1]})
      if (fd > 2) close(fd);
    // Groups are dropped and set before setuid, since after giving up root the process could no
    // longer change them.
    if (setup.groupId >= 0 && (setgroups(0, nullptr) != 0 || setgid(setup.groupId) != 0))
      _exit(126);
    if (setup.userId >= 0 && setuid(setup.userId) != 0) _exit(126);
    // Applied after setuid, so the limit counts the new user's processes.
    if (setup.processLimit >= 0 && setrlimit(RLIMIT_NPROC, &processes) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid_, pid_);  // also from here, so the group exists before any stop()
  // With both ends closed in the parent there is no reader left, so every write by the program
  // fails.
  if (setup.closedOutputPipe) {
    close(outputPipe[0]);
    close(outputPipe[1]);
  }
  if (setup.pipeInput) {
    close(inputPipe[0]);
    // The bytes fit in the pipe, so this never waits for the program.
    if (setup.input.size() > 65536) throw std::runtime_error("input beyond the pipe's capacity");
    const bool written = write(inputPipe[1], setup.input.data(), setup.input.size()) ==
                         static_cast<ssize_t>(setup.input.size());
    close(inputPipe[1]);
    if (!written) throw std::runtime_error("writing the program's input failed");
  }
}

RunningProgram::~RunningProgram() {
  stop();
  removeTree(captureDir_);
}

bool RunningProgram::running() {
  if (ended_) return false;
  rusage usage{};
  if (wait4(pid_, &status_, WNOHANG, &usage) == pid_) {
    ended_ = true;
    // wait4 returns 0 while the child runs; only a reaped child has a final rusage.
    peakResidentBytes_ = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // KiB on Linux
  }
  return !ended_;
}

std::string RunningProgram::outSoFar() const { return readFile(captureDir_ + "/out"); }
std::string RunningProgram::errSoFar() const { return readFile(captureDir_ + "/err"); }

ProgramRun RunningProgram::wait(double timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(timeoutSeconds));
  ProgramRun run;
  while (running()) {
    if (Clock::now() >= deadline) {
      run.timedOut = true;
      stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A program killed by SIGKILL (9) reports 137.
  run.exitStatus = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  run.peakResidentBytes = peakResidentBytes_;
  run.out = outSoFar();
  run.err = errSoFar();
  return run;
}

void RunningProgram::stop() {
  // The group is signalled only while its leader has not been reaped, so its
  // id cannot have been given to anyone else.
  if (!running()) return;
  kill(-pid_, SIGTERM);
  // Up to 500 polls of 10 ms, about five seconds, before SIGKILL.
  for (int i = 0; i < 500 && running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (running()) {
    kill(-pid_, SIGKILL);
    // This blocking reap gathers no rusage, so peakResidentBytes_ stays at its previous value.
    waitpid(pid_, &status_, 0);
    ended_ = true;
  }
}

void RunningProgram::signal(int number) {
  // Checking running() first keeps the signal from going to a group whose id may have been reused.
  if (running()) kill(-pid_, number);
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workingDirectory,
                      const std::vector<std::string>& environment, double timeoutSeconds,
                      const ProcessSetup& setup) {
  // The run's destructor stops any leftover process and removes the capture files after wait has
  // read them.
  RunningProgram running(program, args, workingDirectory, environment, setup);
  return running.wait(timeoutSeconds);
}

std::string makeTemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "stereo-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the new directory's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void removeTree(const std::string& path) {
  std::error_code ignored;
  // Errors, including a path that does not exist, are ignored.
  std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace kestrel::detail::testing
