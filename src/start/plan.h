// The decisions of a start, shared by `thrum start`, which acts on them, and
// thrum-check, which reports them: whether the six settings allow a start, in the
// agent's order and words, and what the service lookup gives the loops.
//
// Thread-safety: the functions keep no state; LookUp makes one request on the
// caller's thread.
#ifndef THRUM_START_PLAN_H_
#define THRUM_START_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/http/transport.h"
#include "base/log/log.h"
#include "base/net/url.h"
#include "client/client.h"
#include "client/internal/service.h"
#include "start/settings.h"

namespace thrum::start {

using Definition = std::shared_ptr<const internal::ServiceDefinition>;

// How many of a configuration's problems a plan collects.
enum class Problems {
  kFirst,  // the agent's: it stops at the first
  kEvery,  // a report's: every one, in the agent's order
};

// What the settings allow.
struct Plan {
  bool any_condition = false;  // at least one of the three conditions is set
  Result<net::URL> url;        // apiURL parsed; its error whether or not it counts
  // Why a start would not start, in the agent's words; empty when it would. A
  // start without any condition is refused with kNoCondition alone; then comes
  // an apiURL that does not parse. With Problems::kEvery the conditions follow,
  // each checked by its watcher's constructor (memory, CPU, expression), as the
  // agent's loops check them once the lookup succeeded.
  std::vector<std::string> problems;
  // Problems::kEvery only: each set condition's error, or its value when valid.
  std::string memory_error, cpu_error, expression_error;
  std::optional<std::int64_t> memory_bytes;
  std::optional<double> cpu_percent;
};

Plan MakePlan(const Settings& settings, Problems collect);

// The run's one client: `url` and `account_id` over `transport`, logging its
// failures on `logger`.
client::Client NewClient(net::URL url, const std::string& account_id, http::Transport& transport,
                         log::Logger& logger);

// The outcome of the service lookup of a host name.
struct Lookup {
  Error error;            // the request's or the answer's failure
  std::size_t count = 0;  // definitions in the answer
  Definition first;       // the first of them (null in a list that starts with null)
  // "could not find rule for hostname <host>" when there is none; "" otherwise.
  std::string not_found;

  bool found() const { return count != 0; }
};

// Looks up the service definitions of `host` with one GET through `api`.
Lookup LookUp(const client::Client& api, const std::string& host);

}  // namespace thrum::start

#endif  // THRUM_START_PLAN_H_
