#include "cmd/signals.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <utility>

#include "base/log/log.h"
#include "base/signals/exec_self_linux.h"
#include "base/signals/signal_thread_linux.h"
#include "cmd/root.h"

namespace thrum::cmd {
namespace {

// How long an exit or re-exec waits for a log line being written to be
// finished. A write blocked for longer (a full pipe) must not stop the exit.
constexpr std::chrono::milliseconds kLineBound{500};

// Text still in stdio's buffer (start-up messages, when standard output is not
// a terminal) would be lost by _exit and execve.
void FlushStandardOutput() {
  std::cout.flush();
  std::fflush(stdout);
}

[[noreturn]] void stop(int) {
  const auto hold = log::Default().Hold(kLineBound);
  FlushStandardOutput();
  _exit(0);
}

void reload(const signals::Invocation& invocation) {
  log::Std().WithField("signal", "SIGHUP").Info("Reloading: restarting in place");
  FlushStandardOutput();
  Error err;
  {
    const auto hold = log::Default().Hold(kLineBound);
    err = signals::ExecSelf(invocation);
  }
  log::Std().Error("Failed to reload. " + err.message());
}

}  // namespace

void BlockSignals() {
  signals::BlockHandledSignals();
  // A peer that closes a connection while a request is written must give the
  // call a transport error, never end the agent.
  std::signal(SIGPIPE, SIG_IGN);
}

void HandleSignals(int argc, char** argv) {
  signals::Actions actions;
  actions.stop = stop;
  actions.reload = [invocation = signals::CurrentInvocation(argc, argv)] { reload(invocation); };
  if (Error err = signals::StartSignalThread(std::move(actions))) exitWithError(err.message());
}

}  // namespace thrum::cmd
