#include "base/signals/signal_thread_linux.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace thrum::signals {
namespace {

// Each case runs in a child that re-executes this test binary, so the signal mask
// and the thread of one case cannot reach the test process or other cases. The
// child's statuses: 2 when the thread cannot start, 10 + n from the actions.
class SignalThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The main thread stays busy (as it is during a request) while the signal thread
// takes the signal.
[[noreturn]] void Busy() {
  for (;;) sleep(60);
}

int StopStatus(int signo) { return signo == SIGTERM ? 10 : signo == SIGINT ? 11 : 12; }

std::atomic<int> reloads{0};

void Start() {
  Actions actions;
  actions.stop = [](int signo) { _exit(StopStatus(signo) + 10 * reloads.load()); };
  actions.reload = [] { ++reloads; };
  if (StartSignalThread(std::move(actions))) _exit(2);
}

[[noreturn]] void SignalWhileBusy(int signo) {
  BlockHandledSignals();
  Start();
  kill(getpid(), signo);
  Busy();
}

// A signal sent while the thread does not run yet (between the exec of a reload
// and the new program's start) waits for it instead of being lost.
[[noreturn]] void SignalBeforeStart(int signo) {
  BlockHandledSignals();
  kill(getpid(), signo);
  Start();
  Busy();
}

// Two reloads, then a stop: the process went on after each reload.
[[noreturn]] void TwoReloadsThenStop() {
  BlockHandledSignals();
  Start();
  for (int n = 1; n <= 2; ++n) {
    kill(getpid(), SIGHUP);
    while (reloads.load() < n) usleep(1000);
  }
  kill(getpid(), SIGTERM);
  Busy();
}

[[noreturn]] void BlockedInLaterThreads() {
  BlockHandledSignals();
  int blocked = 0;
  std::thread([&] {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) blocked += sigismember(&mask, s);
  }).join();
  _exit(blocked);
}

TEST_F(SignalThreadTest, TermAndIntRunStopWhileTheMainThreadIsBusy) {
  for (const int signo : {SIGTERM, SIGINT}) {
    EXPECT_EXIT(SignalWhileBusy(signo), ::testing::ExitedWithCode(StopStatus(signo)), "")
        << strsignal(signo);
  }
}

TEST_F(SignalThreadTest, SignalBeforeTheThreadStartsIsTakenLater) {
  EXPECT_EXIT(SignalBeforeStart(SIGTERM), ::testing::ExitedWithCode(10), "");
}

TEST_F(SignalThreadTest, HupRunsReloadAndTheProcessGoesOn) {
  EXPECT_EXIT(TwoReloadsThenStop(), ::testing::ExitedWithCode(30), "");
}

TEST_F(SignalThreadTest, OtherSignalsKeepTheirDefaultAction) {
  EXPECT_EXIT(SignalWhileBusy(SIGUSR1), ::testing::KilledBySignal(SIGUSR1), "");
}

// Threads made after the block (a library's resolver thread) inherit it, so only
// the signal thread ever takes these signals.
TEST_F(SignalThreadTest, LaterThreadsHaveTheSignalsBlocked) {
  EXPECT_EXIT(BlockedInLaterThreads(), ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace thrum::signals
