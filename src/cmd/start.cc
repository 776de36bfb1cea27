#include "cmd/start.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "base/log/log.h"
#include "base/net/url.h"
#include "base/sync/wait_group.h"
#include "client/client.h"
#include "client/internal/internal.h"
#include "cmd/config.h"
#include "cmd/heartbeat.h"
#include "cmd/root.h"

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
  const std::string memory = MemoryThreshold();
  const std::string cpu = CpuThreshold();
  const std::string condition = ProcessCondition();
  const std::string host = RuleHostName();
  if (memory.empty() && cpu.empty() && condition.empty()) exitWithError(kNoCondition);

  Result<net::URL> url = net::Parse(ApiURL());
  if (url.err) exitWithError(url.err.message());

  // The client and the first definition are shared by both loops and never
  // changed after the lookup; they live as long as this function, which the
  // loops never let return.
  auto config = std::make_shared<client::Config>();
  config->url = std::move(url.value);
  config->account_id = AccountID();
  const client::Client api = client::New(config);
  sync::WaitGroup wg;

  const Result<internal::ServiceDefinitions> defs = internal::LookUpServices(&api, host);
  if (defs.err) log::Std().Error(defs.err);
  if (defs.value.empty()) {
    log::Std().Error("could not find rule for hostname " + host);
    // A failed lookup is a failed start: with status 1 a supervisor restarts the
    // agent, where status 0 would leave the service without heartbeats.
    exitAfterFailedLookup();
  }
  const Definition def = defs.value.front();

  // A loop that cannot start ends the agent: it never runs with one missing.
  if (!memory.empty() || !cpu.empty()) {
    wg.Add(1);
    try {
      std::thread(runMetricsWatcher, memory, cpu, def, &api, &wg).detach();
    } catch (...) {  // std::system_error, or std::bad_alloc for the thread's state
      exitWithException("Cannot start the metrics loop", std::current_exception());
    }
  }
  if (!condition.empty()) {
    wg.Add(1);
    try {
      std::thread(runProcessWatcher, condition, def, &api, &wg).detach();
    } catch (...) {
      exitWithException("Cannot start the process loop", std::current_exception());
    }
  }
  wg.Wait();
}

}  // namespace thrum::cmd
