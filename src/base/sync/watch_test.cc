#include "base/sync/watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace thrum::sync
