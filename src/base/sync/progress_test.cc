#include "base/sync/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace thrum::sync {
namespace {

using std::chrono::seconds;

// A clock the test steps by hand.
std::atomic<Progress::Clock::rep> fake_ticks{0};
Progress::Clock::time_point FakeNow() {
  return Progress::Clock::time_point(Progress::Clock::duration(fake_ticks.load()));
}
void Advance(Progress::Clock::duration d) { fake_ticks += d.count(); }

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_ticks = seconds(1000) / Progress::Clock::duration(1); }
  Progress progress_{&FakeNow};
};

TEST_F(ProgressTest, OwesNothingBeforeTheFirstMark) {
  Advance(seconds(3600));
  const Progress::State s = progress_.Read();
  EXPECT_EQ(s.step, nullptr);
  EXPECT_EQ(s.overdue, Progress::Clock::duration(0));
}

TEST_F(ProgressTest, AStepOwesFromItsStartAndANewMarkClearsIt) {
  progress_.Begin("listing processes");
  Advance(seconds(7));
  EXPECT_STREQ(progress_.Read().step, "listing processes");
  EXPECT_EQ(progress_.Read().overdue, seconds(7));
  progress_.Begin("sending a heartbeat");
  EXPECT_STREQ(progress_.Read().step, "sending a heartbeat");
  EXPECT_EQ(progress_.Read().overdue, seconds(0));
}

TEST_F(ProgressTest, APauseOwesOnlyFromItsEnd) {
  progress_.BeginFor("pausing", seconds(30));
  Advance(seconds(30));
  EXPECT_EQ(progress_.Read().overdue, seconds(0));
  Advance(seconds(4));  // the pause should have ended 4 s ago: the thread is held
  EXPECT_STREQ(progress_.Read().step, "pausing");
  EXPECT_EQ(progress_.Read().overdue, seconds(4));
}

TEST_F(ProgressTest, AWaitNeverOwes) {
  progress_.Begin("checking");
  Advance(seconds(5));
  progress_.Wait("waiting for a match");
  Advance(seconds(24 * 3600));
  EXPECT_STREQ(progress_.Read().step, "waiting for a match");
  EXPECT_EQ(progress_.Read().overdue, seconds(0));
}

// A reader running beside a writer sees each step with its own time, never one
// step with another's: the steps alternate between one that owes nothing (a
// wait) and one overdue by a fixed time.
TEST(ProgressConcurrencyTest, ReaderNeverPairsAStepWithAnotherStepsTime) {
  Progress progress;  // the real clock
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      progress.Wait("waiting");
      progress.BeginFor("overdue", -seconds(3600));
    }
  });
  // The reader takes its time before the fields, so a mark written in between
  // may lie a little after it: "overdue" is about an hour, never zero.
  int mismatched = 0;
  for (int i = 0; i < 100000; ++i) {
    const Progress::State s = progress.Read();
    if (s.step == nullptr) continue;
    const bool waiting = std::strcmp(s.step, "waiting") == 0;
    if (waiting ? s.overdue != Progress::Clock::duration(0) : s.overdue < seconds(3599)) {
      ++mismatched;
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(mismatched, 0);
}

}  // namespace
}  // namespace thrum::sync
