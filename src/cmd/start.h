// The start subcommand: the agent's main flow and its heartbeat loops.
#ifndef THRUM_CMD_START_H_
#define THRUM_CMD_START_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/transport.h"
#include "base/log/log.h"
#include "base/sync/wait_group.h"
#include "client/client.h"
#include "cmd/heartbeat.h"
#include "start/plan.h"

namespace thrum::cmd {

// The run action of `thrum start`; the positional words are ignored. Reads the six
// settings and runs StartHeartbeats with the process-wide transport and logger, the
// two heartbeat loops and the fatal exits.
void runStart(const std::vector<std::string>& args);

// What a start works with. runStart gives it the process-wide transport and
// logger, runMetricsWatcher and runProcessWatcher, exitWithError and an exit with
// status 1; tests give fakes.
struct StartActions {
  http::Transport* transport = nullptr;  // under the run's one client
  log::Logger* logger = nullptr;         // for the client and the lookup's lines
  // The loops, each run on a thread of its own; each marks `wg` done as it ends.
  std::function<void(const std::string& mthreshold, const std::string& cthreshold, Definition def,
                     const client::Client* client, sync::WaitGroup* wg)>
      metrics_loop;
  std::function<void(const std::string& exp, Definition def, const client::Client* client,
                     sync::WaitGroup* wg)>
      process_loop;
  // The fatal exit with a configuration error's text (exitWithError).
  std::function<void(std::string_view text)> fatal;
  // The end after a failed or empty service lookup, whose lines are logged.
  std::function<void()> lookup_failed;
  // Called once every configured loop's thread runs, before waiting for them;
  // may be empty.
  std::function<void()> started{};
  // Called on the waiting thread again and again while the loops run; returns
  // how long to wait before the next call. May be empty.
  std::function<std::chrono::nanoseconds()> supervise{};
};

// The agent's main flow over `settings`: refuses a start without any condition
// (fatal start::kNoCondition), then an apiURL that does not parse (fatal with the parser's
// text), both before any request; makes the run's one client and looks up the
// service definitions of the host name (one GET). A failed lookup is logged as the
// lookup's error, an empty list as "could not find rule for hostname <host>", and
// either ends through lookup_failed. Otherwise starts the resource loop when a
// threshold is set and the process loop when an expression is set, each with the
// first definition and the one client, calls `started`, and returns when both
// have ended, calling `supervise` meanwhile. Returns
// at once after `fatal` or `lookup_failed` when they return (as fakes do).
void StartHeartbeats(const start::Settings& settings, const StartActions& actions);

}  // namespace thrum::cmd

#endif  // THRUM_CMD_START_H_
