// The start subcommand: the agent's main flow and its heartbeat loops.
#ifndef THRUM_CMD_START_H_
#define THRUM_CMD_START_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/transport.h"
#include "base/log/log.h"
#include "base/sync/wait_group.h"
#include "client/client.h"
#include "cmd/heartbeat.h"
#include "cmd/loop.h"
#include "start/plan.h"

namespace thrum::cmd {

// The run action of `thrum start`; the positional words are ignored. Reads the
// stall bound and the six settings and runs StartHeartbeats in the process's own
// StartEnv: the process-wide transport and logger, the two heartbeat loops on
// threads of their own, their supervision and the fatal exits.
void runStart(const std::vector<std::string>& args);

// What a start works with, apart from its decisions. runStart gives the
// process's own; tests give a fake that records and returns.
class StartEnv {
 public:
  virtual ~StartEnv() = default;

  // The transport under the run's one client.
  virtual http::Transport& transport() = 0;
  // The logger of the client and of the lookup's lines.
  virtual log::Logger& logger() = 0;
  // The fatal exit with a configuration error's text (exitWithError).
  virtual void Fatal(std::string_view text) = 0;
  // The end after a failed or empty service lookup, whose lines are logged. The
  // process's own waits first, under a service manager that waits for readiness,
  // for a random part of kLookupRetrySpread.
  virtual void LookupFailed() = 0;
  // The lookup succeeded and nothing of its answer but the first definition is
  // left; no loop runs yet.
  virtual void LookedUp() = 0;
  // Runs `loop` over its texts in `settings`, with the first definition and the
  // one client, on a thread of its own; the loop marks `wg` done as it ends.
  virtual void StartLoop(Loop loop, const start::Settings& settings, Definition def,
                         const client::Client* client, sync::WaitGroup* wg) = 0;
  // Every configured loop has been started; called once, before waiting for them.
  virtual void Started() = 0;
  // Called on the waiting thread again and again while the loops run; returns
  // how long to wait before the next call, or nothing to wait for the loops'
  // end without further calls.
  virtual std::optional<std::chrono::nanoseconds> Supervise() = 0;
};

// The bound of the random wait before the exit after a failed lookup, when the
// agent was started by a service manager that waits for its readiness
// (NOTIFY_SOCKET set). The manager restarts the agent after a fixed interval, so a
// fleet whose lookups failed together would retry together for as long as the
// API refuses them; the wait spreads the retries over this span. With the
// lookup's own bound of 30 s, a failed start ends within 45 s, half the service
// manager's default start timeout. Run by hand, the agent ends at once.
inline constexpr std::chrono::seconds kLookupRetrySpread{15};

// The agent's main flow over `settings`: refuses a start without any condition
// (fatal start::kNoCondition), then an apiURL that does not parse (fatal with the
// parser's text), both before any request; makes the run's one client and looks
// up the service definitions of the host name (one GET). A failed lookup is
// logged as the lookup's error, an empty list as "could not find rule for
// hostname <host>", and either ends through LookupFailed. Otherwise calls
// LookedUp, starts the resource loop when a threshold is set and the process loop
// when an expression is set, calls Started, and returns when both loops have
// ended, calling Supervise meanwhile. Returns at once after Fatal or LookupFailed
// when they return (as fakes do).
void StartHeartbeats(const start::Settings& settings, StartEnv& env);

}  // namespace thrum::cmd

#endif  // THRUM_CMD_START_H_
