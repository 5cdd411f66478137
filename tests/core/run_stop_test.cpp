#include "core/run_stop.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kestrel::detail {
namespace {

// Says stop from its `stopAt`-th answer on (never when 0), or throws.
class Asked : public Observer {
 public:
  explicit Asked(int stopAt, bool throws = false) : stopAt_(stopAt), throws_(throws) {}
  bool stopRequested() override {
    ++asks;
    if (throws_ && asks == stopAt_) throw std::domain_error("from the observer");
    return stopAt_ > 0 && asks >= stopAt_;
  }
  int asks = 0;

 private:
  int stopAt_;
  bool throws_;
};

TEST(RunStop, AsksBetweenSweepsEveryTimeAndThrowsStoppedOnceTold) {
  Asked observer(3);
  RunStop stop(observer);
  EXPECT_NO_THROW(stop.check());
  EXPECT_NO_THROW(stop.check());
  EXPECT_FALSE(stop.stopping());
  EXPECT_THROW(stop.check(), Stopped);
  EXPECT_TRUE(stop.stopping());
  // A stopping run asks no more; every part sees it.
  EXPECT_TRUE(stop.poll());
  EXPECT_TRUE(stop.pollAsPart(1));
  EXPECT_THROW(stop.throwIfStopping(), Stopped);
  EXPECT_EQ(observer.asks, 3);
}

TEST(RunStop, PollsWithinASweepOnlyOnTheCallingThreadAndAtMostEveryFewMilliseconds) {
  Asked observer(0);
  RunStop stop(observer);
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(stop.pollAsPart(1));
  EXPECT_EQ(observer.asks, 0) << "a helper thread never asks";
  EXPECT_FALSE(stop.poll());
  EXPECT_EQ(observer.asks, 1) << "the first poll asks";
  // A thousand polls take microseconds: asked once every 10 ms at most,
  // the observer hears of a handful of them at the very most.
  for (int i = 0; i < 1000; ++i) stop.poll();
  EXPECT_LT(observer.asks, 100);
}

TEST(RunStop, KeepsWhatTheObserverThrowsAndThrowsItOutsideTheParallelPart) {
  Asked observer(1, true);
  RunStop stop(observer);
  EXPECT_TRUE(stop.poll()) << "no exception escapes a poll";
  EXPECT_TRUE(stop.stopping());
  EXPECT_THROW(stop.throwIfStopping(), std::domain_error);
}

}  // namespace
}  // namespace kestrel::detail
