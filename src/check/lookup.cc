#include "check/lookup.h"

#include <memory>
#include <utility>

#include "base/json/writer.h"
#include "base/log/log.h"
#include "client/client.h"
#include "client/internal/internal.h"
#include "client/internal/service_codec.h"

namespace thrum::check {

LookupReport Lookup(net::URL url, const std::string& account_id, const std::string& host_name,
                    std::vector<std::string>* problems) {
  LookupReport report;
  report.host_name = host_name;
  auto config = std::make_shared<client::Config>();
  config->url = std::move(url);
  config->account_id = account_id;
  // The client logs its own failures; the report carries the same text once.
  log::Logger quiet(log::Options{.sink = [](std::string_view) {}, .now = nullptr});
  const client::Client api = client::New(config, http::Default(), quiet);
  const Result<internal::ServiceLookup> lookup = internal::LookUpServices(&api, host_name);
  if (lookup.err) {
    report.error = lookup.err.message();
    problems->push_back(report.error);
  }
  report.definitions = lookup.value.count;
  if (lookup.value.count == 0) {
    problems->push_back("could not find rule for hostname " + host_name);
    return report;
  }
  json::Writer w;
  internal::EncodeServiceDefinition(&w, lookup.value.first.get());
  report.first = w.Take();
  return report;
}

}  // namespace thrum::check
