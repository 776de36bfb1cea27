// The heartbeat loops: each turns the matches of one watcher into heartbeats.
//
// A loop runs on a thread of its own. It makes its watcher (a creation error ends
// the process through exitWithError), logs its start line, and then serves the
// watcher's two channels until both are closed: an error is logged on the loop's
// entry, a match is logged and answered with exactly one heartbeat, sent on the
// loop's thread before the next value is taken. The watchers close their channels
// only when their cancellation token is done, and the loops hand them one that
// never is, so in the agent the loops run for the life of the process. A loop
// that cannot go on (its watch task cannot start, memory runs out) ends the
// process through exitWithError: the agent never runs with a loop missing.
#ifndef THRUM_CMD_HEARTBEAT_H_
#define THRUM_CMD_HEARTBEAT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/log/log.h"
#include "base/sync/wait_group.h"
#include "client/client.h"
#include "client/internal/service.h"
#include "cmd/supervision.h"
#include "metricswatcher/watcher.h"
#include "processwatcher/watcher.h"
#include "start/plan.h"

namespace thrum::cmd {

using start::Definition;

// The resource loop over memory and CPU thresholds (either text may be empty, not
// both). Marks `wg` done when it returns. Both of the loop's threads mark their
// steps on `progress`, and the loop calls its Started() once its watch runs.
void runMetricsWatcher(const std::string& mthreshold, const std::string& cthreshold, Definition def,
                       const client::Client* client, sync::WaitGroup* wg, LoopProgress* progress);

// The process loop over a regular expression. Marks `wg` done when it returns;
// `progress` as above.
void runProcessWatcher(const std::string& exp, Definition def, const client::Client* client,
                       sync::WaitGroup* wg, LoopProgress* progress);

// The pause after a loop's first check: its usual pause `delay` shortened by the
// part of (delay - kShortestFirstPause) that `bits` pick, uniform for uniform
// bits, so the pause lies in (kShortestFirstPause, delay]; a delay not above the
// floor stays whole. Agents started together then check, from their second check
// on, at phases spread over the cycle; the first check still comes at once and no
// gap between two checks grows. Each loop draws its own bits, so the two loops of
// one agent beat at phases of their own.
//
// The floor keeps a second check from following the first at once: its
// heartbeats would tell the API nothing the first ones did not.
inline constexpr std::chrono::seconds kShortestFirstPause{2};
std::chrono::nanoseconds FirstPause(std::chrono::nanoseconds delay, std::uint64_t bits);

// Sends one heartbeat, the usage update "BEAT" for `def`; a failure is logged at
// error level without fields on `logger` and not retried. True when it was sent.
bool updateUsage(const Definition& def, const client::Client* client,
                 log::Logger& logger = log::Default());

// What a loop shares with its heartbeats.
struct LoopContext {
  Definition def;
  const client::Client* client = nullptr;
  log::Logger* logger = nullptr;
  // Where the loop's thread marks its steps and counts its heartbeats.
  LoopProgress* progress = nullptr;
};

// The part of each loop after the watcher is made, apart for tests: logs the
// start line with the loop's base fields, then serves `channels` until both are
// closed. If the watch task closed them because it failed (channels.failure),
// the process ends through exitWithError ("Cannot start the metrics watch: ...",
// "The process watch failed: out of memory").
void ServeMetrics(const std::string& mthreshold, const std::string& cthreshold,
                  const metricswatcher::Channels& channels, const LoopContext& ctx);
void ServeProcesses(const std::string& exp, const processwatcher::Channels& channels,
                    const LoopContext& ctx);

}  // namespace thrum::cmd

#endif  // THRUM_CMD_HEARTBEAT_H_
