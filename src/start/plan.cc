/*
 * Turns settings into a start Plan and wraps the client and the service lookup. MakePlan checks in
 * the agent's order: a missing condition alone, then the apiURL, then, only when every problem is
 * wanted, each set condition through its watcher's constructor, whose error text becomes the
 * problem. NewClient and LookUp are thin wrappers that the start command and thrum-check share.
 */
#include "start/plan.h"

#include <utility>

#include "client/internal/internal.h"
#include "metricswatcher/watcher.h"
#include "processwatcher/watcher.h"
#include "start/settings.h"

namespace thrum::start {
namespace {

// Each set condition through its watcher's constructor, so the texts are the
// agent's own.
void CheckConditions(const Settings& s, Plan* plan) {
  if (!s.memory.empty()) {
    // An empty CPU string is passed, so only the memory threshold is parsed; the CPU check below
    // mirrors this with an empty memory string.
    auto w = metricswatcher::New(s.memory, "");
    if (w.err) {
      plan->memory_error = w.err.message();
      plan->problems.push_back(plan->memory_error);
    } else {
      plan->memory_bytes = w.value->mthreshold;
    }
  }
  if (!s.cpu.empty()) {
    auto w = metricswatcher::New("", s.cpu);
    if (w.err) {
      plan->cpu_error = w.err.message();
      plan->problems.push_back(plan->cpu_error);
    } else {
      plan->cpu_percent = w.value->cthreshold;
    }
  }
  if (!s.condition.empty()) {
    // The expression is only checked for an error; no parsed value is kept.
    auto w = processwatcher::New(s.condition);
    if (w.err) {
      plan->expression_error = w.err.message();
      plan->problems.push_back(plan->expression_error);
    }
  }
}

}  // namespace

Plan MakePlan(const Settings& settings, Problems collect) {
  Plan plan;
  // Without any condition, the plan returns before looking at the URL error, so a bad URL stays
  // hidden and kNoCondition is the only problem.
  plan.any_condition = settings.watches_resources() || settings.watches_processes();
  plan.url = net::Parse(settings.api_url);
  if (!plan.any_condition) {
    plan.problems.push_back(kNoCondition);
    return plan;
  }
  if (plan.url.err) {
    plan.problems.push_back(plan.url.err.message());
    // With kFirst the plan also returns below without checking the conditions, so the agent's
    // first problem is never a condition's.
    if (collect == Problems::kFirst) return plan;
  }
  if (collect == Problems::kEvery) CheckConditions(settings, &plan);
  return plan;
}

client::Client NewClient(net::URL url, const std::string& account_id, http::Transport& transport,
                         log::Logger& logger) {
  auto config = std::make_shared<client::Config>();
  config->url = std::move(url);
  config->account_id = account_id;
  return client::New(config, transport, logger);
}

Lookup LookUp(const client::Client& api, const std::string& host) {
  Result<internal::ServiceLookup> got = internal::LookUpServices(&api, host);
  Lookup lookup;
  // The error is kept even when definitions were counted. not_found depends only on the count, so
  // a failed request with a count of 0 sets both.
  lookup.error = std::move(got.err);
  lookup.count = got.value.count;
  lookup.first = std::move(got.value.first);
  // For example, host "h" gives "could not find rule for hostname h".
  if (lookup.count == 0) lookup.not_found = "could not find rule for hostname " + host;
  return lookup;
}

}  // namespace thrum::start
