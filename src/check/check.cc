#include "check/check.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/cli/quote.h"
#include "base/log/log.h"
#include "base/net/url.h"
#include "check/blind_spots.h"
#include "check/bundled_versions.h"
#include "check/lookup.h"
#include "check/unknown_keys.h"
#include "config/config.h"
#include "metricswatcher/watcher.h"
#include "processwatcher/process_fetcher_linux.h"
#include "processwatcher/watcher.h"
#include "start/plan.h"
#include "start/settings.h"
#include "textfile/textfile.h"

namespace thrum::check {
namespace {

void FillDefaults(Options* o) {
  if (!o->getenv) o->getenv = settings::ProcessEnv;
  if (!o->env_names) o->env_names = ProcessEnvNames;
  if (!o->home) o->home = settings::HomeDir;
  if (o->system_dir.empty()) o->system_dir = config::kSystemConfigDir;
  if (o->proc_root.empty()) o->proc_root = "/proc";
}

// The reads of both passes. The product-wide pass reads once, the program's pass
// once more (unless the home directory could not be found).
void CollectFiles(const settings::Registry& registry, Report* report) {
  const auto& reads = registry.read_attempts();
  size_t in_force = reads.size();
  for (size_t i = reads.size(); i-- > 0;) {
    if (!reads[i].err) {
      in_force = i;
      break;
    }
  }
  for (size_t i = 0; i < reads.size(); ++i) {
    const auto& read = reads[i];
    FileReport file;
    file.pass = i == 0 ? "product" : "program";
    if (read.searched) {
      file.name = read.name;
      file.dirs = read.dirs;
    }
    file.path = read.path;
    file.error = read.err.message();
    file.status = !read.err ? "read" : read.path.empty() ? "not found" : "failed";
    file.in_force = i == in_force;
    report->files.push_back(std::move(file));
  }
}

void CollectSettings(const settings::Registry& registry, Report* report) {
  using Layer = settings::Registry::Origin::Layer;
  for (const char* key : start::kSettingKeys) {
    const settings::Registry::Explained got = registry.Explain(key);
    SettingReport s;
    s.key = key;
    s.variable = registry.EnvVariable(key);
    s.value = got.value;
    s.source_name = got.origin.name;
    s.hidden = got.origin.hidden;
    switch (got.origin.layer) {
      case Layer::kEnvironment:
        s.source = "environment";
        break;
      case Layer::kFile:
        s.source = "file";
        s.file = registry.file_layer_path();
        break;
      case Layer::kDefault:
        s.source = "default";
        break;
      case Layer::kNone:
        s.source = "none";
        break;
    }
    report->settings.push_back(std::move(s));
  }
}

// The start's plan with every problem: the agent stops at the first bad one.
void ReportPlan(const start::Settings& s, const start::Plan& plan, Conditions* c,
                std::vector<std::string>* problems) {
  c->memory = s.memory;
  c->cpu = s.cpu;
  c->expression = s.condition;
  c->any = plan.any_condition;
  problems->insert(problems->end(), plan.problems.begin(), plan.problems.end());
  if (!c->any) return;
  c->memory_error = plan.memory_error;
  c->cpu_error = plan.cpu_error;
  c->expression_error = plan.expression_error;
  c->memory_bytes = plan.memory_bytes;
  c->cpu_percent = plan.cpu_percent;
  c->valid = problems->empty();
}

void ListProcesses(const Options& o, Conditions* c) {
  auto w = processwatcher::New(c->expression);
  if (w.err) return;
  c->process_root = processwatcher::ProcessRoot(o.getenv(processwatcher::kHostProcVariable));
  processwatcher::ProcessFetcher& fetcher =
      o.process_fetcher ? *o.process_fetcher : *w.value->fetcher;
  processwatcher::ProcessList list = fetcher.Fetch();
  c->process_error = list.err.message();
  for (processwatcher::Process& p : list.processes) {
    if (!w.value->Matches(p.cmd)) continue;
    if (p.dead) {
      ++c->zombies;
    } else {
      c->matches.push_back(std::move(p));
    }
  }
}

// A reading of what `got` fetched (a failed fetch reads as zero) and whether
// `over` holds for it.
template <typename Reading, typename T, typename Over>
Reading MakeReading(const Result<T>& got, const Over& over) {
  Reading r;
  if (got.err) {
    r.error = got.err.message();
  } else {
    r.value = got.value;
  }
  r.over = over(r.value);
  return r;
}

// One reading of each watched resource, decided as one watch cycle decides.
void TakeReadings(const Options& o, Conditions* c) {
  auto w = metricswatcher::New(c->memory, c->cpu);
  if (w.err) return;
  const metricswatcher::Watcher& watcher = *w.value;
  if (watcher.mthreshold) {
    c->memory_reading = MakeReading<MemoryReading>(
        o.memory_fetcher ? o.memory_fetcher->Fetch() : watcher.mfetcher->Fetch(),
        [&](const metricswatcher::Memory& m) { return watcher.MemoryOver(m); });
  }
  if (watcher.cthreshold) {
    c->cpu_reading =
        MakeReading<CPUReading>(o.cpu_fetcher ? o.cpu_fetcher->Fetch() : watcher.cfetcher->Fetch(),
                                [&](const metricswatcher::CPU& u) { return watcher.CPUOver(u); });
  }
  c->resources_hold = watcher.Holds(c->memory_reading ? &c->memory_reading->value : nullptr,
                                    c->cpu_reading ? &c->cpu_reading->value : nullptr);
}

// The password of every URL in the texts the report shows, masked as the agent
// masks it in its own lines ("u:xxxxx@"): the settings (apiURL holds one), their
// sources, the files' paths and errors, the notes, the problems and the lookup's
// error.
void RedactPasswords(Report* report) {
  const auto mask = [](std::string& text) { text = net::RedactPasswords(text); };
  for (FileReport& f : report->files) {
    mask(f.path);
    mask(f.error);
    for (std::string& d : f.dirs) mask(d);
  }
  for (SettingReport& s : report->settings) {
    mask(s.value);
    mask(s.source_name);
    mask(s.file);
  }
  for (UnknownKey& u : report->unknown) {
    mask(u.name);
    mask(u.file);
    mask(u.message);
  }
  for (std::string& w : report->warnings) mask(w);
  for (std::string& p : report->problems) mask(p);
  if (report->lookup) mask(report->lookup->error);
}

// The agent reads the bound before anything else, so an invalid one is the
// first problem.
void CollectStallBound(const Options& o, Report* report) {
  StallBoundReport& b = report->stall_bound;
  const std::optional<std::string> value = o.getenv(start::kStallBoundVariable);
  b.value = value.value_or("");
  b.source = b.value.empty() ? "default" : "environment";
  const Result<std::chrono::seconds> bound = start::ParseStallBound(b.value.c_str());
  if (bound.err) {
    b.error = bound.err.message();
    report->problems.push_back(b.error);
    return;
  }
  b.seconds = start::UseStallBound(bound.value).bound.count();
}

// A textfile the agent could not keep is a warning, as it is at the agent's
// start: the agent runs without it.
void CheckTextfile(const Options& o, Report* report) {
  const std::optional<std::string> path = o.getenv(textfile::kVariable);
  if (!path || path->empty()) return;
  if (Error err = textfile::CheckPath(*path)) report->warnings.push_back(err.message());
}

}  // namespace

std::vector<BundledLibrary> ParseBundledVersions(std::string_view text) {
  std::vector<BundledLibrary> out;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') continue;
    line.remove_prefix(start);
    const size_t gap = std::min(line.find_first_of(" \t"), line.size());
    BundledLibrary lib{std::string(line.substr(0, gap)), ""};
    const size_t rest = line.find_first_not_of(" \t", gap);
    if (rest != std::string_view::npos) {
      lib.source = std::string(line.substr(rest));
      while (!lib.source.empty() && (lib.source.back() == ' ' || lib.source.back() == '\t')) {
        lib.source.pop_back();
      }
    }
    out.push_back(std::move(lib));
  }
  return out;
}

std::vector<BundledLibrary> BundledLibraries() { return ParseBundledVersions(kBundledVersions); }

Report RunCheck(Options o) {
  FillDefaults(&o);
  Report report;
  report.trust_store = http::ChooseTrustStore(
      [&o](const char* name) -> std::optional<std::string> {
        std::optional<std::string> value = o.getenv(name);
        if (value && value->empty()) return std::nullopt;
        return value;
      },
      o.trust_root);
  report.bundled = BundledLibraries();
  settings::Registry::Options registry_options;
  registry_options.getenv = o.getenv;
  registry_options.getcwd = o.getcwd;  // the registry's own when empty
  // What the passes print is what `thrum start` would print; the report says it
  // in its own words.
  registry_options.print = [](std::string_view) {};
  settings::Registry registry(std::move(registry_options));

  config::InitConfigParsing(registry, o.home, "", o.system_dir);
  Error home =
      start::ReadConfiguration(registry, o.home, log::Silent(), o.cfg_file, false, o.system_dir);
  CollectFiles(registry, &report);
  if (home) {
    report.problems.push_back(home.message());
    RedactPasswords(&report);
    return report;
  }
  CollectSettings(registry, &report);
  CollectStallBound(o, &report);
  report.unknown = FindUnknownKeys(registry, o.env_names());
  report.warnings = FindUnreadable(registry, o);
  CheckTextfile(o, &report);

  const start::Settings settings = start::ReadSettings(registry);
  start::Plan plan = start::MakePlan(settings, start::Problems::kEvery);
  Conditions& c = report.conditions;
  ReportPlan(settings, plan, &c, &report.problems);
  if (c.valid) {
    if (!c.expression.empty()) ListProcesses(o, &c);
    if (!c.memory.empty() || !c.cpu.empty()) TakeReadings(o, &c);
    AddProcessWarnings(c, &report.warnings);
  }
  if (o.lookup && c.any && !plan.url.err) {
    report.lookup = Lookup(std::move(plan.url.value), settings, &report.problems);
  }
  RedactPasswords(&report);
  return report;
}

int ExitStatus(const Report& report) { return report.would_start() ? 0 : 1; }

}  // namespace thrum::check
