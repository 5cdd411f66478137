#include "core/thread_team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::detail {
namespace {

class ThreadTeamTest : public testing::TestWithParam<int> {};

// Every part runs exactly once per round, part 0 on the caller, every other
// part on its own helper, and that helper is the same thread in every round.
TEST_P(ThreadTeamTest, RunsEveryPartOnceOnTheSameThreadEveryRound) {
  const int threads = GetParam();
  ThreadTeam team(threads);
  ASSERT_EQ(team.threadCount(), threads);
  constexpr int kRounds = 40;
  std::vector<std::vector<std::thread::id>> ranOn(kRounds);
  std::mutex mutex;
  std::vector<std::atomic<int>> calls(static_cast<std::size_t>(threads));
  for (auto& c : calls) c.store(0);
  for (int round = 0; round < kRounds; ++round) {
    ranOn[round].assign(static_cast<std::size_t>(threads), std::thread::id());
    team.runParts([&](int part) {
      calls[part].fetch_add(1);
      std::lock_guard<std::mutex> lock(mutex);
      ranOn[round][part] = std::this_thread::get_id();
    });
    for (int part = 0; part < threads; ++part) {
      // Visible to the caller as soon as runParts returns.
      ASSERT_EQ(calls[part].load(), round + 1) << "part " << part << ", round " << round;
      EXPECT_EQ(ranOn[round][part] == std::this_thread::get_id(), part == 0)
          << "part " << part << ", round " << round;
      EXPECT_EQ(ranOn[round][part], ranOn[0][part]) << "part " << part << ", round " << round;
      for (int other = 0; other < part; ++other) EXPECT_NE(ranOn[round][part], ranOn[round][other]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Teams, ThreadTeamTest, testing::Values(1, 2, 3),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Threads";
                         });

struct BlockCase {
  int count, threads, minRowsPerThread;
  bool split;  // whether the rows are expected to be cut into blocks
};

class ThreadTeamBlockTest : public testing::TestWithParam<BlockCase> {};

// Each row is handed out exactly once; when split, block t is exactly
// rowBlock(count, t, threads) and the blocks differ in size by at most one.
TEST_P(ThreadTeamBlockTest, HandsOutEveryRowOnceInFixedBlocks) {
  const BlockCase c = GetParam();
  ThreadTeam team(c.threads);
  std::vector<int> seen(static_cast<std::size_t>(c.count), 0);
  std::vector<RowBlock> blocks;
  std::mutex mutex;
  team.runRowBlocks(c.count, c.minRowsPerThread, [&](int first, int last) {
    std::lock_guard<std::mutex> lock(mutex);
    blocks.push_back({first, last});
    for (int row = first; row < last; ++row) ++seen[row];
  });
  for (int row = 0; row < c.count; ++row) EXPECT_EQ(seen[row], 1) << "row " << row;
  if (!c.split) {
    EXPECT_EQ(blocks.size(), c.count > 0 ? 1u : 0u);
    return;
  }
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(c.threads));
  for (const RowBlock& block : blocks) {
    int t = 0;
    while (t < c.threads && rowBlock(c.count, t, c.threads).first != block.first) ++t;
    ASSERT_LT(t, c.threads) << "block from " << block.first;
    EXPECT_EQ(block.last, rowBlock(c.count, t, c.threads).last);
    const int size = block.last - block.first;
    EXPECT_TRUE(size == c.count / c.threads || size == c.count / c.threads + 1) << size;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ThreadTeamBlockTest,
    testing::Values(BlockCase{0, 2, 1, false}, BlockCase{7, 2, 4, false},
                    BlockCase{8, 2, 4, true}, BlockCase{9, 2, 4, true},
                    BlockCase{31, 3, 1, true}, BlockCase{5, 1, 1, false}),
    [](const testing::TestParamInfo<BlockCase>& info) {
      return std::to_string(info.param.count) + "RowsOn" + std::to_string(info.param.threads) +
             "ThreadsAtLeast" + std::to_string(info.param.minRowsPerThread) + "Each";
    });

// While the calling thread, its part done, waits for a helper, it calls
// whileWaiting again and again (the run's stop requests are asked there):
// here the helper's part ends only once it has been called three times.
TEST(ThreadTeamWaiting, CallsWhileWaitingOnTheCallingThreadUntilTheHelpersAreDone) {
  ThreadTeam team(2);
  std::atomic<int> calls{0};
  std::atomic<bool> onOtherThread{false};
  const std::thread::id caller = std::this_thread::get_id();
  team.runParts(
      [&](int part) {
        if (part == 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (calls.load() < 3 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      [&] {
        if (std::this_thread::get_id() != caller) onOtherThread = true;
        calls.fetch_add(1);
      });
  EXPECT_GE(calls.load(), 3);
  EXPECT_FALSE(onOtherThread.load());
}

}  // namespace
}  // namespace kestrel::detail
