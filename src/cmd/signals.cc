#include "cmd/signals.h"

#include <time.h>

#include <chrono>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "base/signals/exec_self_linux.h"
#include "base/signals/signal_thread_linux.h"
#include "cmd/exit.h"
#include "cmd/supervision.h"

namespace thrum::cmd {
namespace {

[[noreturn]] void stop(int) { exitWithStatus(0); }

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
  if (const Error err = ServiceManager().Send(state)) {
    logger.WriteHeld(hold, log::Level::kWarning, err.message(), {});
  }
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

// The reload's lines are queued like any other (logging never waits for
// standard error), and written out before the new program replaces this one,
// within the bound of an exit: a full standard error must not keep the signal
// thread from the next signal, nor the new program from its start.
void reload(const signals::Invocation& invocation) {
  if (StopPending()) exitWithStatus(0);
  log::Logger& logger = log::Default();
  const auto deadline = std::chrono::steady_clock::now() + kLineBound;
  auto hold = logger.Hold(kLineBound);
  logger.WriteHeld(hold, log::Level::kInfo, "Reloading: restarting in place",
                   {{"signal", "SIGHUP"}});
  Notify(ReloadingState(), logger, hold);
  FinishOutput(deadline);
  const Error err = signals::ExecSelf(invocation);
  logger.WriteHeld(hold, log::Level::kError, "Failed to reload. " + err.message(), {});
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
