#include "cmd/start.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/log/log.h"
#include "base/notify/notify_linux.h"
#include "base/sync/wait_group.h"
#include "client/client.h"
#include "cmd/config.h"
#include "cmd/heartbeat.h"
#include "cmd/root.h"
#include "cmd/supervision.h"
#include "start/plan.h"
#include "start/settings.h"

namespace thrum::cmd {
namespace {

// Ends the agent with status 1 after a failed or empty service lookup. Nothing
// runs but the main thread here, so a normal exit is safe.
[[noreturn]] void exitAfterFailedLookup() {
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace

void runStart(const std::vector<std::string>&) {
  // The agent's few threads allocate little and rarely: one malloc arena shared
  // by all of them spares the resident pages of a heap of its own per thread.
  mallopt(M_ARENA_MAX, 1);
  // Read once: a reload executes the agent again, which reads it anew.
  const Result<std::chrono::seconds> stall_bound =
      start::ParseStallBound(std::getenv(start::kStallBoundVariable));
  if (stall_bound.err) exitWithError(stall_bound.err.message() + "\n");
  start::Settings settings;
  settings.memory = MemoryThreshold();
  settings.cpu = CpuThreshold();
  settings.condition = ProcessCondition();
  settings.host = RuleHostName();
  settings.api_url = ApiURL();
  settings.account_id = AccountID();
  // The supervisor reads these for the life of the process.
  auto* metrics = new LoopProgress(LoopProgress::Kind::kMetrics);
  auto* process = new LoopProgress(LoopProgress::Kind::kProcesses);
  const bool watch_metrics = settings.watches_resources();
  const bool watch_processes = settings.watches_processes();
  // Made once the loops run, then consulted on the main thread as they go.
  auto supervisor = std::make_shared<std::optional<Supervisor>>();
  auto started = [=] {
    SupervisorConfig config;
    if (watch_processes) {
      process->WaitStarted();
      config.loops.push_back(process);
    }
    if (watch_metrics) {
      metrics->WaitStarted();
      config.loops.push_back(metrics);
    }
    // The start is finished: the lookup succeeded, every loop runs, and the
    // signal thread has run since before the command line was read.
    const notify::Notifier& manager = ServiceManager();
    if (Error err = manager.Send("READY=1")) log::Default().entry().Warn(err);
    config.stall_bound = stall_bound.value;
    config.watchdog = notify::WatchdogInterval(std::getenv("WATCHDOG_USEC"),
                                               std::getenv("WATCHDOG_PID"), ::getpid());
    config.notifier = &manager;
    config.logger = &log::Default();
    supervisor->emplace(std::move(config));
  };
  auto supervise = [supervisor] {
    const std::string line = (*supervisor)->Look();
    if (!line.empty()) exitWithError(line);
    return (*supervisor)->period();
  };
  StartHeartbeats(
      settings,
      StartActions{.transport = &http::Default(),
                   .logger = &log::Default(),
                   .metrics_loop =
                       [metrics](const std::string& m, const std::string& c, Definition def,
                                 const client::Client* client, sync::WaitGroup* wg) {
                         runMetricsWatcher(m, c, std::move(def), client, wg, metrics);
                       },
                   .process_loop =
                       [process](const std::string& exp, Definition def,
                                 const client::Client* client, sync::WaitGroup* wg) {
                         runProcessWatcher(exp, std::move(def), client, wg, process);
                       },
                   .fatal = exitWithError,
                   .lookup_failed = exitAfterFailedLookup,
                   .started = started,
                   .supervise = supervise});
}

void StartHeartbeats(const start::Settings& settings, const StartActions& actions) {
  start::Plan plan = start::MakePlan(settings, start::Problems::kFirst);
  if (!plan.problems.empty()) return actions.fatal(plan.problems.front());

  // The client and the first definition are shared by both loops and never
  // changed after the lookup; they live as long as this function, which the
  // loops never let return.
  const client::Client api = start::NewClient(std::move(plan.url.value), settings.account_id,
                                              *actions.transport, *actions.logger);
  sync::WaitGroup wg;

  Definition def;
  {  // Nothing of the lookup but the first definition outlives this block.
    start::Lookup lookup = start::LookUp(api, settings.host);
    if (lookup.error) actions.logger->entry().Error(lookup.error);
    if (!lookup.found()) {
      actions.logger->entry().Error(lookup.not_found);
      // A failed lookup is a failed start: with status 1 a supervisor restarts the
      // agent, where status 0 would leave the service without heartbeats.
      return actions.lookup_failed();
    }
    def = std::move(lookup.first);
  }
  // The heap pages a large answer took go back: they must not stay resident for
  // the agent's life.
  malloc_trim(0);

  // A loop that cannot start ends the agent: it never runs with one missing.
  if (settings.watches_resources()) {
    wg.Add(1);
    try {
      std::thread(actions.metrics_loop, settings.memory, settings.cpu, def, &api, &wg).detach();
    } catch (...) {  // std::system_error, or std::bad_alloc for the thread's state
      exitWithException("Cannot start the metrics loop", std::current_exception());
    }
  }
  if (settings.watches_processes()) {
    wg.Add(1);
    try {
      std::thread(actions.process_loop, settings.condition, def, &api, &wg).detach();
    } catch (...) {
      exitWithException("Cannot start the process loop", std::current_exception());
    }
  }
  if (actions.started) actions.started();
  if (!actions.supervise) return wg.Wait();
  // The thread that waits for the loops also watches them: no thread of its own.
  while (!wg.WaitFor(actions.supervise())) {
  }
}

}  // namespace thrum::cmd
