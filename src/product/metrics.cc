/*
 * Builds the metric catalogue as a static table of rows, each holding a variable name, kind, name,
 * help and label names, and turns it once, in table order, into prometheus counter or gauge
 * families whose names take the "vr_" prefix. Families() keeps them in a function-local static, so
 * SetUp and Catalogue share that one creation, whichever runs first. Catalogue copies each
 * family's row data, plus the name the family itself reports, into plain descriptions. Nothing
 * here registers the families with a registry or updates them.
 */
#include "product/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>

#include <memory>

namespace thrum::product::metrics {
namespace {

// Make joins this prefix to each row name with "_".
constexpr char kNamespace[] = "vr";

// One catalogue entry. Make hands the family no label names, only empty constant labels, so
// label_names reach nothing but Catalogue's descriptions.
struct Row {
  const char* variable;
  Kind kind;
  const char* name;
  const char* help;
  std::vector<std::string> label_names;
};

// The vector is built on the first call. Its order is the catalogue order, and the tests index
// into it (entries 2, 5 and 15 and the last one), so inserting a row shifts those expectations.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"asWarmup", Kind::kCounter, "as_warmup_total", "Total number of warmup", {"id"}},
      {"asCooldown", Kind::kCounter, "as_cooldown_total", "Total number of cooldowns", {"id"}},
      {"asError", Kind::kCounter, "as_error_total", "Total number of errors", {"id", "action"}},
      {"pricelistIngestions",
       Kind::kCounter,
       "price_list_ingested_total",
       "A counter representing no of times price list is ingested",
       {"cloud", "status"}},
      {"billdataIngestions",
       Kind::kCounter,
       "bill_data_ingested_total",
       "A counter representing no of times bill data is ingested",
       {"status"}},
      {"billdataIngestionTime",
       Kind::kGauge,
       "bill_data_ingestion_time_seconds",
       "A gauge representing bill data ingestion time",
       {}},
      {"savingsComputed",
       Kind::kCounter,
       "savings_computed_total",
       "A counter representing no of times savings data is computed",
       {"status"}},
      {"computeSavingsTime",
       Kind::kGauge,
       "savings_computation_time_seconds",
       "A gauge representing savings computation time",
       {}},
      {"cgErrored", Kind::kCounter, "cg_errored_total", "Total errored compute groups", {"id"}},
      {"maxOpenConnections",
       Kind::kGauge,
       "db_max_open_connections",
       "A gauge representing db max open connections",
       {}},
      {"openConnections",
       Kind::kGauge,
       "db_open_connections",
       "A gauge representing db open connections",
       {}},
      {"inuseConnections",
       Kind::kGauge,
       "db_inuse_connections",
       "A gauge representing db inuse connections",
       {}},
      {"idleConnections",
       Kind::kGauge,
       "db_idle_connections",
       "A gauge representing db idle connections",
       {}},
      {"waitCount", Kind::kGauge, "db_wait_count", "A gauge representing wait count", {}},
      {"waitDuration",
       Kind::kGauge,
       "db_wait_duration",
       "A gauge representing db wait duration",
       {}},
      {"dbSize", Kind::kGauge, "db_size_bytes", "A gauge representing db size", {"name"}},
      {"httpReqs",
       Kind::kCounter,
       "http_requests_total",
       "How many HTTP requests processed, partitioned by status code",
       {"code"}},
      {"errCounter", Kind::kCounter, "errors_total", "Total errors", {"action"}},
  };
  return rows;
}

// A created family: exactly one of the two pointers is set.
struct Family {
  // Points into the static vector of Rows(), which lives for the whole program, so the pointer
  // stays valid.
  const Row* row;
  std::unique_ptr<prometheus::Family<prometheus::Counter>> counters;
  std::unique_ptr<prometheus::Family<prometheus::Gauge>> gauges;

  // Depends on the rule that Make sets exactly one of the two pointers, matching the row's kind.
  const std::string& name() const { return counters ? counters->GetName() : gauges->GetName(); }
};

// For example, the row "as_warmup_total" gives the family "vr_as_warmup_total". A gauge family
// without label names gets its one gauge, with empty labels, at once; counter families and
// labelled gauge families start with no series.
Family Make(const Row& row) {
  std::string full_name = std::string(kNamespace) + "_" + row.name;
  Family f{&row, nullptr, nullptr};
  if (row.kind == Kind::kCounter) {
    f.counters = std::make_unique<prometheus::Family<prometheus::Counter>>(full_name, row.help,
                                                                           prometheus::Labels{});
  } else {
    f.gauges = std::make_unique<prometheus::Family<prometheus::Gauge>>(full_name, row.help,
                                                                       prometheus::Labels{});
    if (row.label_names.empty()) f.gauges->Add({});  // the family's single gauge
  }
  return f;
}

const std::vector<Family>& Families() {
  // The immediately invoked lambda fills the static once. C++ makes the initialisation of a
  // function-local static happen only once even across threads. Family is move-only because of its
  // unique_ptr members, so each temporary from Make is moved into the vector.
  static const std::vector<Family> families = [] {
    std::vector<Family> out;
    for (const Row& row : Rows()) out.push_back(Make(row));
    return out;
  }();
  return families;
}

}  // namespace

// Called only for its side effect of forcing the families to be created.
void SetUp() { Families(); }

namespace internal {
// Returns copies, so callers never reach the families themselves. full_name comes from the
// family's GetName, not from the row.
std::vector<FamilyDescription> Catalogue() {
  std::vector<FamilyDescription> out;
  for (const Family& f : Families()) {
    out.push_back({f.row->variable, f.row->kind, f.name(), f.row->help, f.row->label_names});
  }
  return out;
}
}  // namespace internal

}  // namespace thrum::product::metrics
