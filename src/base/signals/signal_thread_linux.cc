/*
 * Runs SIGTERM, SIGINT and SIGHUP through one detached thread. BlockHandledSignals blocks this set
 * in the caller, and StartSignalThread starts a thread that loops on sigwait over the same set,
 * calling reload for SIGHUP and stop for the other two.
 */
#include "base/signals/signal_thread_linux.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>
#include <utility>

namespace thrum::signals {
namespace {

sigset_t HandledSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void Serve(const Actions& actions) {
  const sigset_t set = HandledSet();
  for (;;) {
    int signo = 0;
    // sigwait fails only for an invalid set, which this one is not.
    if (sigwait(&set, &signo) != 0) continue;
    if (signo == SIGHUP) {
      // A missing action means the signal is taken and dropped.
      if (actions.reload) actions.reload();
    } else if (actions.stop) {
      actions.stop(signo);
    }
  }
}

}  // namespace

void BlockHandledSignals() {
  const sigset_t set = HandledSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Error StartSignalThread(Actions actions) {
  try {
    // The actions are moved into the lambda, and Serve holds a reference to that copy, which lives
    // as long as the thread.
    std::thread([actions = std::move(actions)] { Serve(actions); }).detach();
  } catch (const std::system_error& e) {
    return Error::New(std::string("cannot start the signal thread: ") + e.what());
  }
  return {};
}

}  // namespace thrum::signals
