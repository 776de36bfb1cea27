/*
 * Makes the same service lookup as the agent's start path and turns its outcome into a
 * LookupReport. It appends the error text and then the not-found text to the caller's problems
 * list. The first definition is encoded as JSON text so the renderers can print it or parse it
 * again.
 */
#include "check/lookup.h"

#include <utility>

#include "base/json/writer.h"
#include "base/log/log.h"
#include "client/client.h"
#include "client/internal/service_codec.h"

namespace thrum::check {

LookupReport Lookup(net::URL url, const start::Settings& settings,
                    std::vector<std::string>* problems) {
  LookupReport report;
  report.host_name = settings.host;
  // The client logs its own failures; the report carries the same text once.
  const client::Client api =
      start::NewClient(std::move(url), settings.account_id, http::Default(), log::Silent());
  const start::Lookup lookup = start::LookUp(api, settings.host);
  if (lookup.error) {
    report.error = lookup.error.message();
    problems->push_back(report.error);
  }
  report.definitions = lookup.count;
  if (!lookup.found()) {
    problems->push_back(lookup.not_found);
    return report;
  }
  json::Writer w;
  internal::EncodeServiceDefinition(&w, lookup.first.get());
  report.first = w.Take();
  return report;
}

}  // namespace thrum::check
