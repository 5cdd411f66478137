/*
 * Runs work on a fixed team: threadCount - 1 helper threads park on start_ and the calling thread
 * acts as part 0. runParts publishes a callable and bumps roundNumber_, each helper runs its own
 * part, and the caller waits on finished_ until helpersRunning_ falls to zero. All shared fields
 * are guarded by mutex_, and rounds must not overlap.
 */
#include "core/thread_team.h"

#include <cassert>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kestrel::detail {

ThreadTeam::ThreadTeam(int threadCount) : threadCount_(threadCount < 1 ? 1 : threadCount) {
  helpers_.reserve(static_cast<std::size_t>(threadCount_ - 1));
  try {
    for (int t = 1; t < threadCount_; ++t) helpers_.emplace_back(&ThreadTeam::helperLoop, this, t);
  } catch (const std::system_error& e) {
    // Helpers already started are joined before throwing, since destroying a joinable std::thread
    // would terminate the process.
    stopHelpers();
    throw std::runtime_error("cannot start " + std::to_string(threadCount_) +
                             " solver threads: " + e.code().message());
  }
}

ThreadTeam::~ThreadTeam() { stopHelpers(); }

void ThreadTeam::stopHelpers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void ThreadTeam::helperLoop(int part) {
  unsigned long long seen = 0;
  for (;;) {
    const std::function<void(int)>* round;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Comparing the round number with seen means a round published before this helper began
      // waiting is not missed, and spurious wakeups are ignored.
      start_.wait(lock, [&] { return stopping_ || roundNumber_ != seen; });
      if (stopping_) return;
      seen = roundNumber_;
      // The pointer is valid while the part runs because runParts does not return until every
      // helper has counted down.
      round = round_;
    }
    (*round)(part);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--helpersRunning_ == 0) finished_.notify_one();
    }
  }
}

void ThreadTeam::runParts(const std::function<void(int)>& part,
                          const std::function<void()>& whileWaiting) {
  if (threadCount_ == 1) {
    part(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    assert(helpersRunning_ == 0 && "runParts is not re-entrant");
    round_ = &part;
    helpersRunning_ = threadCount_ - 1;
    ++roundNumber_;
  }
  start_.notify_all();
  part(0);
  std::unique_lock<std::mutex> lock(mutex_);
  const auto done = [&] { return helpersRunning_ == 0; };
  if (whileWaiting) {
    // The lock is released around whileWaiting so that helpers can report completion in the
    // meantime.
    while (!finished_.wait_for(lock, std::chrono::milliseconds(kWaitingCallMilliseconds), done)) {
      lock.unlock();
      whileWaiting();
      lock.lock();
    }
  } else {
    finished_.wait(lock, done);
  }
  round_ = nullptr;
}

void ThreadTeam::runRowBlocks(int count, int minRowsPerThread,
                                const std::function<void(int, int)>& body) {
  if (count <= 0) return;
  // Small counts run serially on the caller: with count 30, minRowsPerThread 8 and 4 threads, 30 <
  // 32 gives body(0, 30).
  if (threadCount_ == 1 || count < minRowsPerThread * threadCount_) {
    body(0, count);
    return;
  }
  runParts([&](int t) {
    const RowBlock block = rowBlock(count, t, threadCount_);
    // A thread whose block is empty skips body.
    if (block.first < block.last) body(block.first, block.last);
  });
}

}  // namespace kestrel::detail
