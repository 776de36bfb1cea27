#include "base/sync/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace thrum::sync {
namespace {

// A cycle that throws ends the task: the values it sent before still arrive,
// then both channels close and the failure holds the exception.
TEST(StartWatchTest, AThrowingCycleEndsTheTaskWithItsFailure) {
  static CancelToken never_done;
  auto cycles = std::make_shared<int>(0);
  auto channels = StartWatch<int>(never_done, std::chrono::nanoseconds(0),
                                  [cycles](Channel<int>& matches, Channel<Error>& errs) {
                                    if (++*cycles == 3) throw std::bad_alloc();
                                    matches.Send(*cycles);
                                    errs.Send(Error::New("e" + std::to_string(*cycles)));
                                  });
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(channels.matches->Receive(), i);
    std::optional<Error> err = channels.errs->Receive();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "e" + std::to_string(i));
  }
  EXPECT_EQ(channels.matches->Receive(), std::nullopt);
  EXPECT_EQ(channels.errs->Receive(), std::nullopt);
  ASSERT_TRUE(channels.failure);
  EXPECT_FALSE(channels.failure->at_start());
  ASSERT_TRUE(channels.failure->error());
  EXPECT_THROW(std::rethrow_exception(channels.failure->error()), std::bad_alloc);
}

// A stop closes the channels without a failure.
TEST(StartWatchTest, ACancelledTaskHasNoFailure) {
  static CancelToken token;
  auto channels = StartWatch<int>(token, std::chrono::nanoseconds(0),
                                  [](Channel<int>& matches, Channel<Error>&) { matches.Send(1); });
  EXPECT_EQ(channels.matches->Receive(), 1);
  token.Cancel();
  while (channels.matches->Receive()) {
  }
  EXPECT_EQ(channels.errs->Receive(), std::nullopt);
  EXPECT_FALSE(channels.failure->error());
}

// The first pause differs from the others: here a short one lets the second
// check follow at once, and the long pause after it is the one the progress owes
// nothing during, so the supervisor never takes it for a stall.
TEST(StartWatchTest, OnlyTheFirstPauseTakesItsOwnLength) {
  static CancelToken never_done;
  static Progress::Clock::time_point now{};
  Progress progress([] { return now; });
  static std::atomic<int> cycles{0};
  constexpr auto kLater = std::chrono::hours(1);
  auto channels = StartWatch<int>(
      never_done, Pauses(std::chrono::nanoseconds(1), kLater),
      [](Channel<int>&, Channel<Error>&) { ++cycles; }, WatchReport{&progress});
  // A bound on waiting for the task's thread, not a measure of its speed.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(cycles == 2 && progress.Read().step == kPausing)) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << cycles << " cycles";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  now += kLater;
  EXPECT_EQ(progress.Read().overdue, Progress::Clock::duration(0));
  now += std::chrono::seconds(1);
  EXPECT_EQ(progress.Read().overdue, std::chrono::seconds(1));
  EXPECT_EQ(cycles, 2);
}

}  // namespace
}  // namespace thrum::sync
