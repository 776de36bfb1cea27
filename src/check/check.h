// thrum-check: what `thrum start` would do on this machine, without sending a
// heartbeat.
//
// RunCheck runs the agent's own configuration passes (the product-wide pass, then
// the program's) over a registry of its own, then reads the six settings with
// their sources, looks for unknown keys and variables, validates the conditions
// with the watchers' own constructors, and for a valid configuration lists the
// matching processes and takes one memory and one CPU reading through the
// watchers' own fetchers. Only when asked does it make the service lookup, with
// the agent's own client; otherwise it opens no connection at all.
//
// Nothing here prints: the caller renders the Report (output.h).
//
// Thread-safety: RunCheck runs on the caller's thread and starts none.
#ifndef THRUM_CHECK_CHECK_H_
#define THRUM_CHECK_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/trust_store.h"
#include "base/settings/home.h"
#include "base/settings/registry.h"
#include "metricswatcher/metrics.h"
#include "processwatcher/process.h"

namespace thrum::check {

// One ReadInConfig of a configuration pass.
struct FileReport {
  std::string pass;  // "product" (vantrel.<ext>) or "program" (thrum.<ext> or --config)
  std::string name;  // the name searched for ("vantrel", "thrum"); "" for --config
  std::vector<std::string> dirs;  // the directories searched; empty for --config
  std::string path;               // the file chosen; "" when none was found
  std::string status;             // "read", "not found" or "failed"
  std::string error;              // the read's error text; "" when read
  bool in_force = false;          // its contents are the file layer the settings see
};

// One of the six settings, as `thrum start` would read it.
struct SettingReport {
  std::string key;       // "metrics.memory"
  std::string variable;  // "THRUM_METRICS_MEMORY"
  std::string value;
  // "environment", "file", "default" or "none".
  std::string source;
  // environment: the variable that gave (or hid) the value; file: the key as the
  // file layer holds it (lower case).
  std::string source_name;
  std::string file;     // file: the file's path
  bool hidden = false;  // reads "" because a leading part (THRUM_METRICS, ...) hides it
};

// The stall bound of a running agent's loops, from THRUM_STALL_BOUND or its
// default.
struct StallBoundReport {
  std::string value;      // the variable's value; "" when unset
  long long seconds = 0;  // the bound in force; 0 when the value is invalid
  std::string source;     // "environment" or "default"
  std::string error;      // the agent's message for an invalid value
};

// A key or variable that is none of the six settings.
struct UnknownKey {
  std::string kind;        // "file" or "environment"
  std::string name;        // the key (lower case, dotted) or the variable's name
  std::string file;        // kind "file": the file
  std::string suggestion;  // the closest known key or variable; "" when none is near
  std::string message;     // "<name>: unknown key (did you mean <suggestion>?)"
};

struct MemoryReading {
  metricswatcher::Memory value;  // all zero after a failure
  std::string error;
  bool over = false;
};

struct CPUReading {
  metricswatcher::CPU value;  // all zero after a failure
  std::string error;
  bool over = false;
};

struct Conditions {
  bool any = false;                     // at least one of the three is configured
  std::string memory, cpu, expression;  // the texts; "" when not configured
  std::optional<std::int64_t> memory_bytes;
  std::optional<double> cpu_percent;
  std::string memory_error, cpu_error, expression_error;  // the watchers' messages
  bool valid = false;  // every configured condition is valid and apiURL parses

  // Filled for a valid configuration only.
  std::string process_root;                      // where the table was read
  std::vector<processwatcher::Process> matches;  // ascending pid, itself excluded
  std::string process_error;                     // the listing's error, if any
  std::size_t zombies = 0;                       // processes that match but have ended: no matches
  std::optional<MemoryReading> memory_reading;   // when memory is watched
  std::optional<CPUReading> cpu_reading;         // when CPU is watched
  bool resources_hold = false;                   // every watched resource is over
};

struct LookupReport {
  std::string host_name;
  std::string error;  // the lookup's error text; "" on success
  size_t definitions = 0;
  std::string first;  // the first definition as the agent sends it back (JSON)
};

struct BundledLibrary {
  std::string library;
  std::string source;  // Debian source package and version, and how it was used
};

// The bundled-versions list built into this binary ("library  source" lines,
// "#" comments).
std::vector<BundledLibrary> BundledLibraries();
std::vector<BundledLibrary> ParseBundledVersions(std::string_view text);

struct Report {
  std::vector<FileReport> files;
  std::vector<SettingReport> settings;  // in the agent's order of the table
  StallBoundReport stall_bound;
  std::vector<UnknownKey> unknown;
  std::vector<std::string> warnings;  // blind spots and unreadable inputs, with the remedy
  Conditions conditions;
  std::optional<LookupReport> lookup;  // only with Options::lookup
  // Why `thrum start` would not start, in the agent's own words; empty when it would.
  std::vector<std::string> problems;
  // Where the roots the API's certificate is checked against come from.
  http::TrustStore trust_store;
  // The libraries built into the binary and the Debian source versions they
  // come from; empty for a build linked to the system's shared libraries.
  std::vector<BundledLibrary> bundled;
  bool would_start() const { return problems.empty(); }
};

struct Options {
  std::string cfg_file;  // --config
  bool lookup = false;   // --lookup
  // The environment: one variable, and the names of all set variables.
  // Default: the process's own.
  settings::EnvLookup getenv;
  std::function<std::vector<std::string>()> env_names;
  // The working directory the passes search as ".". Default: getcwd(3).
  std::function<Result<std::string>()> getcwd;
  // Default: the process's home directory lookup.
  settings::HomeLookup home;
  // The system-wide configuration directory searched by both passes.
  std::string system_dir;  // default: "/etc/vantrel"
  // The directory whose meminfo and stat are read and checked. Default: "/proc".
  std::string proc_root;
  // Prefixes the system paths searched for a trust store (tests). Default: "".
  std::string trust_root;
  // Stand-ins for the watchers' fetchers (tests). Null: the watchers' own.
  std::shared_ptr<metricswatcher::MemoryFetcher> memory_fetcher;
  std::shared_ptr<metricswatcher::CPUFetcher> cpu_fetcher;
  std::shared_ptr<processwatcher::ProcessFetcher> process_fetcher;
};

Report RunCheck(Options options);

// The exit status of thrum-check for a report: 0 when `thrum start` would start, 1
// when it would not.
int ExitStatus(const Report& report);

}  // namespace thrum::check

#endif  // THRUM_CHECK_CHECK_H_
