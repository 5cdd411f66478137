// A fixed team of threads, started once and reused for every parallel sweep
// of a solver run, so that a sweep costs two condition-variable hand-offs
// instead of a thread creation and a join.
//
// The team never decides how work is split: runParts calls part(t) exactly
// once for every t in [0, threadCount), part 0 on the calling thread and part
// t on helper t, and the caller maps t to a fixed share of the work (a block
// of rows from rowBlock, every threadCount-th row, ...). So the same inputs
// give the same work to the same part whatever the timing, and a result that
// does not depend on the order of the parts is the same bits on every run.
//
// Ownership: the team owns its helper threads; the destructor stops and joins
// them. One caller at a time: runParts is not re-entrant and must not be
// called from inside a part. A part must not throw (on a helper thread that
// would end the program).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrel::detail {

// The most threads a run may ask for (Options::threads).
constexpr int kMostThreads = 1024;

// Rows [first, last) of block `part` when rows [0, count) are cut into
// `parts` contiguous blocks whose sizes differ by at most one:
// first = count * part / parts, last = count * (part + 1) / parts.
struct RowBlock {
  int first;
  int last;
};
inline RowBlock rowBlock(int count, int part, int parts) {
  return {static_cast<int>(static_cast<long long>(count) * part / parts),
          static_cast<int>(static_cast<long long>(count) * (part + 1) / parts)};
}

class ThreadTeam {
 public:
  // threadCount >= 1; threadCount - 1 helper threads are started here.
  // Throws std::runtime_error ("cannot start N solver threads: ...") when
  // the system refuses a thread.
  explicit ThreadTeam(int threadCount);
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  int threadCount() const { return threadCount_; }

  // Runs part(0) ... part(threadCount - 1) in parallel, each exactly once,
  // and returns when all have returned. Everything a part wrote is visible
  // to the caller afterwards, and everything the caller wrote before the call
  // is visible to every part. While the calling thread, its part done, waits
  // for the helpers, it calls whileWaiting (when given) every
  // kWaitingCallMilliseconds (a run's stop requests, core/run_stop.h).
  void runParts(const std::function<void(int)>& part,
                const std::function<void()>& whileWaiting = {});

  static constexpr int kWaitingCallMilliseconds = 10;

  // Runs body(first, last) over rowBlock(count, t, threadCount) for every t
  // with a non-empty block; with fewer than minRowsPerThread rows per thread
  // the whole range runs as one block on the calling thread.
  void runRowBlocks(int count, int minRowsPerThread,
                    const std::function<void(int, int)>& body);

 private:
  void helperLoop(int part);
  void stopHelpers();

  int threadCount_;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable start_;     // a new round, or stop
  std::condition_variable finished_;  // the last helper of a round is done
  const std::function<void(int)>* round_ = nullptr;
  unsigned long long roundNumber_ = 0;
  int helpersRunning_ = 0;
  bool stopping_ = false;
};

}  // namespace kestrel::detail
