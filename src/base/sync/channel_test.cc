#include "base/sync/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/sync/cancel.h"
#include "base/sync/wait_group.h"

namespace thrum::sync {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, SendReturnsOnlyAfterTheValueIsTaken) {
  Channel<int> ch;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(7));
    sent = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch.Receive(), 7);
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(ChannelTest, CloseWakesAWaitingReceiverWithEndOfStream) {
  Channel<std::string> ch;
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    ch.Close();
  });
  EXPECT_EQ(ch.Receive(), std::nullopt);
  closer.join();
  EXPECT_FALSE(ch.Send("late"));
  EXPECT_EQ(ch.Receive(), std::nullopt);
}

TEST(ChannelTest, ValuesArriveInOrderFromOneSender) {
  Channel<int> ch;
  std::thread sender([&] {
    for (int i = 0; i < 100; ++i) ch.Send(i);
    ch.Close();
  });
  int want = 0;
  while (auto v = ch.Receive()) EXPECT_EQ(*v, want++);
  EXPECT_EQ(want, 100);
  sender.join();
}

TEST(ChannelTest, ReceiveEitherServesBothWhenBothAreReady) {
  int a_count = 0, b_count = 0;
  for (int round = 0; round < 200; ++round) {
    Channel<int> a;
    Channel<std::string> b;
    std::thread sa([&] { a.Send(1); });
    std::thread sb([&] { b.Send("x"); });
    std::this_thread::sleep_for(1ms);
    // Both senders are (very likely) waiting now; the first pick must vary.
    auto first = ReceiveEither(a, b);
    (first.index() == 0 ? a_count : b_count)++;
    auto second = ReceiveEither(a, b);
    EXPECT_NE(first.index(), second.index());
    sa.join();
    sb.join();
  }
  EXPECT_GT(a_count, 20);
  EXPECT_GT(b_count, 20);
}

// b is closed while a still has a value to hand over: the close ends b alone and
// never passes as a value, a's value and close still come through, and each of
// the three is waited for once.
TEST(ChannelTest, DrainBothServesEachChannelToItsOwnClose) {
  Channel<int> a;
  Channel<int> b;
  std::thread t([&] {
    b.Close();
    a.Send(5);
    a.Close();
  });
  std::vector<int> from_a;
  int waits = 0;
  DrainBoth(
      a, b, [&](int v) { from_a.push_back(v); },
      [&](int v) { ADD_FAILURE() << "b delivered " << v; }, [&] { ++waits; });
  EXPECT_EQ(from_a, std::vector<int>{5});
  EXPECT_EQ(waits, 3);
  t.join();
}

TEST(WaitGroupTest, WaitReturnsWhenAllAreDone) {
  WaitGroup wg;
  std::atomic<int> finished{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i) {
    wg.Add(1);
    ts.emplace_back([&] {
      std::this_thread::sleep_for(10ms);
      ++finished;
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(finished.load(), 3);
  for (auto& t : ts) t.join();
}

TEST(CancelTokenTest, DoneOnlyAfterCancel) {
  CancelToken token;
  EXPECT_FALSE(token.done());
  token.Cancel();
  EXPECT_TRUE(token.done());
}

}  // namespace
}  // namespace thrum::sync
