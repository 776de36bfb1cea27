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

// The process's own: the process-wide transport and logger, the heartbeat
// loops on threads of their own under a Supervisor, and the fatal exits.
class ProcessStartEnv final : public StartEnv {
 public:
  explicit ProcessStartEnv(std::chrono::seconds stall_bound) : stall_bound_(stall_bound) {}

  http::Transport& transport() override { return http::Default(); }
  log::Logger& logger() override { return log::Default(); }
  void Fatal(std::string_view text) override { exitWithError(text); }

  // Ends the agent with status 1. Nothing runs but the main thread here, so a
  // normal exit is safe.
  void LookupFailed() override {
    std::fflush(stdout);
    std::exit(1);
  }

  // The heap pages a large answer took go back: they must not stay resident for
  // the agent's life.
  void LookedUp() override { malloc_trim(0); }

  // A loop that cannot start ends the agent: it never runs with one missing.
  void StartLoop(Loop loop, const start::Settings& s, Definition def, const client::Client* client,
                 sync::WaitGroup* wg) override {
    try {
      if (loop == Loop::kMetrics) {
        std::thread(runMetricsWatcher, s.memory, s.cpu, std::move(def), client, wg, metrics_)
            .detach();
      } else {
        std::thread(runProcessWatcher, s.condition, std::move(def), client, wg, process_).detach();
      }
    } catch (...) {  // std::system_error, or std::bad_alloc for the thread's state
      exitWithException(loop == Loop::kMetrics ? "Cannot start the metrics loop"
                                               : "Cannot start the process loop",
                        std::current_exception());
    }
    (loop == Loop::kMetrics ? watch_metrics_ : watch_processes_) = true;
  }

  void Started() override {
    SupervisorConfig config;
    if (watch_processes_) {
      process_->WaitStarted();
      config.loops.push_back(process_);
    }
    if (watch_metrics_) {
      metrics_->WaitStarted();
      config.loops.push_back(metrics_);
    }
    // The start is finished: the lookup succeeded, every loop runs, and the
    // signal thread has run since before the command line was read.
    const notify::Notifier& manager = ServiceManager();
    if (Error err = manager.Send("READY=1")) log::Default().entry().Warn(err);
    config.stall_bound = stall_bound_;
    Result<std::optional<std::chrono::microseconds>> watchdog = notify::WatchdogInterval(
        std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), ::getpid());
    // Read once per process: one warning for a value out of range.
    if (watchdog.err && manager.enabled()) log::Default().entry().Warn(watchdog.err);
    config.watchdog = watchdog.value;
    config.notifier = &manager;
    config.logger = &log::Default();
    supervisor_.emplace(std::move(config));
  }

  std::optional<std::chrono::nanoseconds> Supervise() override {
    const std::string line = supervisor_->Look();
    if (!line.empty()) exitWithError(line);
    return supervisor_->period();
  }

 private:
  const std::chrono::seconds stall_bound_;
  // The loops and the supervisor read these for the life of the process.
  LoopProgress* const metrics_ = new LoopProgress(Loop::kMetrics);
  LoopProgress* const process_ = new LoopProgress(Loop::kProcesses);
  bool watch_metrics_ = false;
  bool watch_processes_ = false;
  // Made once the loops run, then consulted on the main thread as they go.
  std::optional<Supervisor> supervisor_;
};

}  // namespace

void runStart(const std::vector<std::string>&) {
  // The agent's few threads allocate little and rarely: one malloc arena shared
  // by all of them spares the resident pages of a heap of its own per thread.
  mallopt(M_ARENA_MAX, 1);
  // A block from 256 KiB up (a large answer's body, up to the 32 MiB bound) is
  // mapped on its own and given back to the system when freed. Fixed, the
  // threshold no longer rises to the size of such a block once it is freed,
  // which would serve the next large answers from the heap and keep their
  // pages resident (and charged to the agent's memory limit) for good.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Read once: a reload executes the agent again, which reads it anew.
  const Result<std::chrono::seconds> stall_bound =
      start::ParseStallBound(std::getenv(start::kStallBoundVariable));
  if (stall_bound.err) exitWithError(stall_bound.err.message() + "\n");
  const start::StallBoundUse stall = start::UseStallBound(stall_bound.value);
  if (!stall.warning.empty()) log::Default().entry().Warn(stall.warning);
  start::Settings settings;
  settings.memory = MemoryThreshold();
  settings.cpu = CpuThreshold();
  settings.condition = ProcessCondition();
  settings.host = RuleHostName();
  settings.api_url = ApiURL();
  settings.account_id = AccountID();
  ProcessStartEnv env(stall.bound);
  StartHeartbeats(settings, env);
}

void StartHeartbeats(const start::Settings& settings, StartEnv& env) {
  start::Plan plan = start::MakePlan(settings, start::Problems::kFirst);
  if (!plan.problems.empty()) return env.Fatal(plan.problems.front());

  // The client and the first definition are shared by both loops and never
  // changed after the lookup; they live as long as this function, which the
  // loops never let return.
  const client::Client api = start::NewClient(std::move(plan.url.value), settings.account_id,
                                              env.transport(), env.logger());
  sync::WaitGroup wg;

  Definition def;
  {  // Nothing of the lookup but the first definition outlives this block.
    start::Lookup lookup = start::LookUp(api, settings.host);
    if (lookup.error) env.logger().entry().Error(lookup.error);
    if (!lookup.found()) {
      env.logger().entry().Error(lookup.not_found);
      // A failed lookup is a failed start: with status 1 a supervisor restarts the
      // agent, where status 0 would leave the service without heartbeats.
      return env.LookupFailed();
    }
    def = std::move(lookup.first);
  }
  env.LookedUp();

  if (settings.watches_resources()) {
    wg.Add(1);
    env.StartLoop(Loop::kMetrics, settings, def, &api, &wg);
  }
  if (settings.watches_processes()) {
    wg.Add(1);
    env.StartLoop(Loop::kProcesses, settings, def, &api, &wg);
  }
  env.Started();
  // The thread that waits for the loops also watches them: no thread of its own.
  for (std::optional<std::chrono::nanoseconds> next = env.Supervise(); next;
       next = env.Supervise()) {
    if (wg.WaitFor(*next)) return;
  }
  wg.Wait();
}

}  // namespace thrum::cmd
