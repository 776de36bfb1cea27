// What a start of the agent reads, shared by `thrum start` and thrum-check: the
// keys of the six settings, the program's configuration pass that fills them,
// the settings read from it, and the stall bound the agent reads from its
// environment.
//
// Thread-safety: ReadConfiguration runs on one thread over a registry nothing
// else uses meanwhile; the rest is pure.
#ifndef THRUM_START_SETTINGS_H_
#define THRUM_START_SETTINGS_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log/log.h"
#include "base/settings/home.h"
#include "base/settings/registry.h"

namespace thrum::start {

// The keys of the six settings.
inline constexpr char kApiURLKey[] = "apiURL";
inline constexpr char kRuleHostNameKey[] = "ruleHostName";
inline constexpr char kMemoryKey[] = "metrics.memory";
inline constexpr char kCpuKey[] = "metrics.cpu";
inline constexpr char kProcessConditionKey[] = "process.condition";
inline constexpr char kAccountIDKey[] = "accountID";
// All six, in the order the agent's accessors and thrum-check's table use.
inline constexpr const char* kSettingKeys[] = {kApiURLKey, kRuleHostNameKey,     kMemoryKey,
                                               kCpuKey,    kProcessConditionKey, kAccountIDKey};

// The six settings a start reads; empty when not configured.
struct Settings {
  std::string memory;      // metrics.memory
  std::string cpu;         // metrics.cpu
  std::string condition;   // process.condition
  std::string host;        // ruleHostName
  std::string api_url;     // apiURL
  std::string account_id;  // accountID

  // A threshold is set: the resource loop runs.
  bool watches_resources() const { return !memory.empty() || !cpu.empty(); }
  // An expression is set: the process loop runs.
  bool watches_processes() const { return !condition.empty(); }
};

// The six settings as `registry` gives them after the configuration pass: what
// `thrum start` runs with and thrum-check reports.
Settings ReadSettings(const settings::Registry& registry);

// The fatal text of a start without any condition.
inline constexpr char kNoCondition[] =
    "Atleast one of memory/cpu/processConditon should be configured";

// Registers the program's six defaults in `registry`: apiURL
// "https://api.vantrel.io/gateway", the others "".
void RegisterDefaults(settings::Registry& registry);

// The program's configuration pass on `registry`, after the product-wide one.
// Registers the defaults; reads the `cfg_file`, or searches "thrum.<type>" in the
// home directory, `system_dir` (normally config::kSystemConfigDir) and the
// working directory; reads THRUM_ variables; under `verbose` lowers `logger`'s
// level to debug. A failed read is printed through the registry and the pass goes
// on. Returns the home lookup's error (already printed) when the search could not
// start; the caller ends the process.
Error ReadConfiguration(settings::Registry& registry, const settings::HomeLookup& home,
                        log::Logger& logger, std::string_view cfg_file, bool verbose,
                        std::string_view system_dir);

// The stall bound when THRUM_STALL_BOUND is not set.
inline constexpr std::chrono::seconds kDefaultStallBound{600};
inline constexpr char kStallBoundVariable[] = "THRUM_STALL_BOUND";

// The stall bound that `value` (THRUM_STALL_BOUND's value, null when unset)
// asks for: whole seconds ("600") or hours, minutes and seconds with their units
// ("10m", "1m30s", "2h"), at least one second. Unset or empty gives the default.
// Error: "Invalid THRUM_STALL_BOUND: <value>. Want a duration such as 10m or 90s".
Result<std::chrono::seconds> ParseStallBound(const char* value);

// The longest stall bound the agent uses: a day. A longer one would leave a
// wedged agent unnoticed for good.
inline constexpr std::chrono::seconds kMaxStallBound{24 * 3600};

// The bound the agent uses for the bound it read, and a warning when the two
// differ or the bound is below what one heartbeat call may take (30 s), so
// that a call that is only slow would be taken for a wedged loop:
// "THRUM_STALL_BOUND: 1000000h0m0s is above the longest bound; using 24h0m0s".
struct StallBoundUse {
  std::chrono::seconds bound;
  std::string warning;  // empty when there is nothing to say
};
StallBoundUse UseStallBound(std::chrono::seconds asked);

// A duration in whole seconds the way the agent writes durations: "45s",
// "10m0s", "1h0m5s".
std::string FormatDuration(std::chrono::seconds d);

}  // namespace thrum::start

#endif  // THRUM_START_SETTINGS_H_
