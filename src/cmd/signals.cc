#include "cmd/signals.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/file/file.h"
#include "base/log/log.h"
#include "base/signals/exec_self_linux.h"
#include "base/signals/signal_thread_linux.h"
#include "cmd/root.h"
#include "cmd/supervision.h"

namespace thrum::cmd {
namespace {

// Ends the process; the caller holds the logger (or gave up waiting for it).
[[noreturn]] void Exit() {
  FlushStandardOutput();
  _exit(0);
}

[[noreturn]] void stop(int) {
  const auto hold = log::Default().Hold(kLineBound);
  Exit();
}

// Whether a stop waits behind the reload that runs: it is honoured at once
// rather than after a whole new start.
bool StopPending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1;
}

// Sends `state` to a service manager that asked for it; a failure is logged
// under `hold` like the reload's other lines.
void Notify(const std::string& state, log::Logger& logger,
            const std::unique_lock<std::timed_mutex>& hold) {
  const Error err = ServiceManager().Send(state);
  if (err && file::Writable(STDERR_FILENO))
    logger.WriteHeld(hold, log::Level::kWarning, err.message(), {});
}

// The state that tells a service manager the agent reloads; it is ready again
// once the new program's lookup succeeded. MONOTONIC_USEC dates the request, so
// that a manager tells it from an older one.
std::string ReloadingState() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long usec = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  return "RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec);
}

// The reload's lines wait for the logger as long as an exit does, and are
// dropped after that or when standard error has no room: a write blocked on a
// full standard error must not keep the signal thread from the next signal.
void reload(const signals::Invocation& invocation) {
  log::Logger& logger = log::Default();
  auto hold = logger.Hold(kLineBound);
  if (StopPending()) Exit();
  if (file::Writable(STDERR_FILENO)) {
    logger.WriteHeld(hold, log::Level::kInfo, "Reloading: restarting in place",
                     {{"signal", "SIGHUP"}});
  }
  FlushStandardOutput();
  Notify(ReloadingState(), logger, hold);
  const Error err = signals::ExecSelf(invocation);
  if (file::Writable(STDERR_FILENO)) {
    logger.WriteHeld(hold, log::Level::kError, "Failed to reload. " + err.message(), {});
  }
  // The agent goes on as it was.
  Notify("READY=1", logger, hold);
}

}  // namespace

void BlockSignals() {
  signals::BlockHandledSignals();
  // A peer that closes a connection while a request is written must give the
  // call a transport error, never end the agent.
  std::signal(SIGPIPE, SIG_IGN);
}

void HandleSignals(int argc, char** argv) {
  // Opened here, on the main thread, so that a reload never opens it (and logs a
  // bad NOTIFY_SOCKET) while it holds the logger.
  const bool notifying = ServiceManager().enabled();
  signals::Invocation invocation = signals::CurrentInvocation(argc, argv);
  // A NOTIFY_SOCKET that cannot be used was reported once: the program a reload
  // executes goes without it rather than report it again.
  if (!notifying) {
    std::erase_if(invocation.env,
                  [](const std::string& e) { return e.starts_with("NOTIFY_SOCKET="); });
  }
  signals::Actions actions;
  actions.stop = stop;
  actions.reload = [invocation = std::move(invocation)] { reload(invocation); };
  if (Error err = signals::StartSignalThread(std::move(actions))) exitWithError(err.message());
}

}  // namespace thrum::cmd
