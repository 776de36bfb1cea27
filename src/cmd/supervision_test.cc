#include "cmd/supervision.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "client/fake_transport.h"
#include "testing/test_env.h"

namespace thrum::cmd {
namespace {

using std::chrono::seconds;
using Clock = sync::Progress::Clock;

// A clock the tests step by hand.
std::atomic<Clock::rep> fake_ticks{0};
Clock::time_point FakeNow() { return Clock::time_point(Clock::duration(fake_ticks.load())); }
void Advance(Clock::duration d) { fake_ticks += d.count(); }

// 13:05:12 UTC on some day.
constexpr std::time_t kAt = 1700000000 - 1700000000 % 86400 + 13 * 3600 + 5 * 60 + 12;

class LoopProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_ticks = seconds(1000) / Clock::duration(1); }

  // One idle cycle of the watch task: a check without matches, then a pause.
  static void IdleCycle(LoopProgress& loop) {
    loop.task().Begin("listing processes");
    Advance(seconds(2));
    loop.Checked(0, kAt);
    loop.task().BeginFor("pausing between checks", seconds(30));
    Advance(seconds(30));
  }

  testutil::ScopedEnv tz_{{"TZ", "UTC"}};
  LoopProgress process_{Loop::kProcesses, &FakeNow};
  LoopProgress metrics_{Loop::kMetrics, &FakeNow};
};

TEST_F(LoopProgressTest, StatusTellsAQuietLoopFromABusyOne) {
  tzset();
  EXPECT_EQ(process_.Status(), "process watch: starting");
  process_.Checked(0, kAt);
  EXPECT_EQ(process_.Status(), "process watch: no match at 13:05:12");
  process_.Checked(3, kAt);
  process_.Beat(true, kAt - 60);
  process_.Beat(false, kAt);
  process_.Beat(true, kAt);
  EXPECT_EQ(process_.Status(),
            "process watch: 3 matches at 13:05:12, 2 heartbeats sent, 1 failed; last heartbeat "
            "13:05:12");
  metrics_.Checked(0, kAt - 10);
  EXPECT_EQ(metrics_.Status(), "metrics watch: below thresholds at 13:05:02");
  metrics_.Checked(1, kAt);
  metrics_.Beat(false, kAt);
  EXPECT_EQ(metrics_.Status(),
            "metrics watch: above thresholds at 13:05:12, 0 heartbeats sent, 1 failed");
}

TEST_F(LoopProgressTest, AnIdleLoopIsNeverWedged) {
  process_.loop().Wait("waiting for a check");
  for (int i = 0; i < 24 * 3600 / 32; ++i) {  // a day without a match
    IdleCycle(process_);
    ASSERT_EQ(process_.Stall(seconds(10), FakeNow()), "") << "cycle " << i;
  }
}

TEST_F(LoopProgressTest, AStepHeldPastTheBoundIsAStall) {
  const seconds bound(600);
  process_.task().Begin("listing processes");
  Advance(bound);
  EXPECT_EQ(process_.Stall(bound, FakeNow()), "");  // at the bound, not past it
  Advance(seconds(1));
  EXPECT_EQ(process_.Stall(bound, FakeNow()),
            "The process watch made no progress for 10m1s (listing processes)");

  // The loop's own thread counts too: a heartbeat that never returns.
  metrics_.loop().Begin("sending a heartbeat");
  Advance(seconds(700));
  metrics_.task().Begin("handing over a match");
  EXPECT_EQ(metrics_.Stall(bound, FakeNow()),
            "The metrics watch made no progress for 11m40s (sending a heartbeat)");

  // A pause owes progress only from its end: a thread held in it is found
  // wedged one bound after the pause should have ended.
  LoopProgress held(Loop::kProcesses, &FakeNow);
  held.task().BeginFor("pausing between checks", seconds(30));
  Advance(seconds(30) + bound);
  EXPECT_EQ(held.Stall(bound, FakeNow()), "");
  Advance(seconds(2));
  EXPECT_EQ(held.Stall(bound, FakeNow()),
            "The process watch made no progress for 10m2s (pausing between checks)");
}

class SupervisorTest : public LoopProgressTest {
 protected:
  SupervisorTest()
      : sink_("@thrum-supervisor-test-" + std::to_string(::getpid())),
        notifier_(
            notify::Notifier::Open(("@thrum-supervisor-test-" + std::to_string(::getpid())).c_str())
                .value) {}

  Supervisor Make(std::optional<std::chrono::microseconds> watchdog) {
    return Supervisor(SupervisorConfig{.loops = {&process_},
                                       .stall_bound = seconds(10),
                                       .watchdog = watchdog,
                                       .notifier = &notifier_,
                                       .logger = &logs_.logger(),
                                       .now = &FakeNow});
  }

  testutil::DatagramSink sink_;
  notify::Notifier notifier_;
  client::CapturingLogger logs_;
};

TEST_F(SupervisorTest, SendsTheStatusWhenItChangesAtMostOnceASecond) {
  ASSERT_TRUE(sink_.bound());
  tzset();
  Supervisor s = Make(std::nullopt);
  EXPECT_EQ(s.period(), seconds(1));
  EXPECT_EQ(s.Look(), "");
  EXPECT_EQ(sink_.Drain(), std::vector<std::string>{"STATUS=process watch: starting"});
  process_.Checked(0, kAt);
  Advance(std::chrono::milliseconds(999));
  EXPECT_EQ(s.Look(), "");  // changed, but within the second: nothing yet
  EXPECT_EQ(sink_.Drain(), std::vector<std::string>{});
  Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(s.Look(), "");
  EXPECT_EQ(sink_.Drain(), std::vector<std::string>{"STATUS=process watch: no match at 13:05:12"});
  Advance(seconds(1));
  EXPECT_EQ(s.Look(), "");  // unchanged
  EXPECT_EQ(sink_.Drain(), std::vector<std::string>{});
}

TEST_F(SupervisorTest, PingsTheWatchdogOnlyWhileNoLoopIsWedged) {
  ASSERT_TRUE(sink_.bound());
  Supervisor s = Make(std::chrono::seconds(20));
  EXPECT_EQ(s.period(), seconds(1));
  process_.task().Begin("listing processes");
  std::vector<std::string> pings;
  for (int i = 0; i < 10; ++i) {  // 10 s inside one step: at the bound, still fine
    EXPECT_EQ(s.Look(), "");
    Advance(seconds(1));
  }
  for (const std::string& d : sink_.Drain()) {
    if (d == "WATCHDOG=1") pings.push_back(d);
  }
  EXPECT_EQ(pings.size(), 1u);  // one every 10 s, half the interval
  EXPECT_EQ(s.Look(), "");      // 10 s: no longer
  Advance(seconds(1));
  // Wedged: no keep-alive, the stall as the status, and the manager gets one
  // watchdog interval to act before the agent ends itself.
  EXPECT_EQ(s.Look(), "");
  const std::vector<std::string> wedged = {
      "WATCHDOG=1", "STATUS=The process watch made no progress for 11s (listing processes)"};
  EXPECT_EQ(sink_.Drain(), wedged);
  for (int i = 0; i < 19; ++i) {  // looks go on, one a second
    Advance(seconds(1));
    EXPECT_EQ(s.Look(), "");
  }
  Advance(seconds(1));
  EXPECT_EQ(s.Look(),
            "The process watch made no progress for 31s (listing processes); exiting so that it "
            "can be restarted\n");
  EXPECT_EQ(sink_.Drain(), std::vector<std::string>{});
}

TEST_F(SupervisorTest, WithoutAWatchdogAWedgedLoopEndsTheAgentAtOnce) {
  notifier_ = notify::Notifier();  // no service manager: nothing is sent
  Supervisor s = Make(std::nullopt);
  process_.loop().Begin("sending a heartbeat");
  Advance(seconds(11));
  EXPECT_EQ(s.Look(),
            "The process watch made no progress for 11s (sending a heartbeat); exiting so that it "
            "can be restarted\n");
  EXPECT_EQ(sink_.Drain(), std::vector<std::string>{});
}

// A stall that ends is forgotten: a second one is announced again and, under a
// watchdog, is given a whole interval of its own before the agent ends.
TEST_F(SupervisorTest, ASecondStallIsAnnouncedAndWaitedForAfresh) {
  ASSERT_TRUE(sink_.bound());
  Supervisor s = Make(std::chrono::seconds(20));
  const std::string first = "STATUS=The process watch made no progress for 11s (listing processes)";
  const std::string second =
      "STATUS=The process watch made no progress for 11s (sending a heartbeat)";
  const auto stalls = [&] {
    std::vector<std::string> seen;
    for (const std::string& d : sink_.Drain()) {
      if (d.find("no progress") != std::string::npos) seen.push_back(d);
    }
    return seen;
  };
  process_.task().Begin("listing processes");
  for (int i = 0; i < 15; ++i) {  // wedged after 11 s, and 4 s of the interval pass
    EXPECT_EQ(s.Look(), "");
    Advance(seconds(1));
  }
  EXPECT_EQ(stalls(), std::vector<std::string>{first});
  process_.task().Wait("handing over a match");  // the step ended after all
  process_.loop().Begin("sending a heartbeat");
  for (int i = 0; i < 31; ++i) {  // wedged again after 11 s, then 19 s of its interval
    EXPECT_EQ(s.Look(), "") << i;
    Advance(seconds(1));
  }
  EXPECT_EQ(stalls(), std::vector<std::string>{second});
  EXPECT_EQ(s.Look(),
            "The process watch made no progress for 31s (sending a heartbeat); exiting so that it "
            "can be restarted\n");
}

// Time in which the supervisor itself did not run (the whole process was
// stopped) is charged to no step; the time around it still is.
TEST_F(SupervisorTest, AStopOfTheWholeProcessIsNotAStall) {
  ASSERT_TRUE(sink_.bound());
  struct Case {
    const char* name;
    seconds pause;  // the pause the step is in; zero: a step owed from its start
    // Alternately seconds of looks, one a second, and a stop without looks.
    std::vector<int> plan;
    // The look after the plan that finds the step wedged: the first look after
    // a stop is late and its second counts to the stop.
    int wedged_at;
  } cases[] = {
      {"stopped inside a call", seconds(0), {3, 600}, 9},                  // 3 + 8 = 11 s
      {"stopped across the end of a pause", seconds(30), {20, 3600}, 12},  // 11 s from the thaw
      {"stopped twice", seconds(0), {5, 100, 3, 100}, 5},                  // 5 + 2 + 4 = 11 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopProgress loop(Loop::kProcesses, &FakeNow);
    Supervisor s(SupervisorConfig{.loops = {&loop},
                                  .stall_bound = seconds(10),
                                  .watchdog = seconds(4),
                                  .notifier = &notifier_,
                                  .logger = &logs_.logger(),
                                  .now = &FakeNow});
    if (c.pause > seconds(0)) {
      loop.task().BeginFor("pausing between checks", c.pause);
    } else {
      loop.loop().Begin("sending a heartbeat");
    }
    // Looks one a second; true once one announced a stall.
    const auto look = [&] {
      Advance(seconds(1));
      EXPECT_EQ(s.Look(), "");  // under a watchdog: announced, not ended
      bool stalled = false;
      for (const std::string& d : sink_.Drain()) {
        stalled = stalled || d.find("no progress") != std::string::npos;
      }
      return stalled;
    };
    for (std::size_t i = 0; i < c.plan.size(); ++i) {
      if (i % 2 == 1) {
        Advance(seconds(c.plan[i]));
        continue;
      }
      for (int n = 0; n < c.plan[i]; ++n) ASSERT_FALSE(look());
    }
    int looks = 1;
    while (!look() && looks < 100) ++looks;
    EXPECT_EQ(looks, c.wedged_at);
  }
}

// A manager that reads now and then (its queue full, then not) hears of the
// failures once, and once more only after a minute without any.
TEST_F(SupervisorTest, FailedNotificationsAreReportedOncePerRun) {
  ASSERT_TRUE(sink_.bound());
  const auto fill = [&] {
    for (int i = 0; i < 100000 && !notifier_.Send("STATUS=filler"); ++i) {
    }
  };
  const auto warnings = [&] {
    int n = 0;
    for (const std::string& line : logs_.Untimed()) n += line.find("level=warning") == 0;
    return n;
  };
  Supervisor s = Make(std::chrono::seconds(2));  // a keep-alive every look
  fill();
  for (int i = 0; i < 10; ++i) {  // failed, sent, failed, sent, ...
    EXPECT_EQ(s.Look(), "");
    if (i % 2 == 0) sink_.Next();  // room for one more
    Advance(seconds(1));
  }
  EXPECT_EQ(warnings(), 1);
  sink_.Drain();
  for (int i = 0; i < 61; ++i) {
    EXPECT_EQ(s.Look(), "");
    sink_.Drain();
    Advance(seconds(1));
  }
  fill();
  EXPECT_EQ(s.Look(), "");
  EXPECT_EQ(warnings(), 2);
}

}  // namespace
}  // namespace thrum::cmd
