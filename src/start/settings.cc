/*
 * Registers the six defaults, runs the program's configuration pass and reads the six settings
 * back; it also parses, caps and formats the stall bound. ReadConfiguration has to run before
 * ReadSettings, because it registers the defaults and reads the file and the environment.
 * ParseStallBound, UseStallBound and FormatDuration are pure and form a chain: parse the variable,
 * cap it and warn, and format durations inside the warnings.
 */
#include "start/settings.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/http/transport_curl.h"

namespace thrum::start {
namespace {

constexpr char kDefaultApiURL[] = "https://api.vantrel.io/gateway";

}  // namespace

void RegisterDefaults(settings::Registry& registry) {
  // Only apiURL has a non-empty default. The others are registered as "", which Settings treats as
  // not configured.
  registry.SetDefault(kApiURLKey, std::string(kDefaultApiURL));
  for (const char* key :
       {kRuleHostNameKey, kMemoryKey, kCpuKey, kProcessConditionKey, kAccountIDKey}) {
    registry.SetDefault(key, std::string());
  }
}

Settings ReadSettings(const settings::Registry& registry) {
  Settings s;
  s.memory = registry.GetString(kMemoryKey);
  s.cpu = registry.GetString(kCpuKey);
  s.condition = registry.GetString(kProcessConditionKey);
  s.host = registry.GetString(kRuleHostNameKey);
  s.api_url = registry.GetString(kApiURLKey);
  s.account_id = registry.GetString(kAccountIDKey);
  return s;
}

Error ReadConfiguration(settings::Registry& registry, const settings::HomeLookup& home,
                        log::Logger& logger, std::string_view cfg_file, bool verbose,
                        std::string_view system_dir) {
  RegisterDefaults(registry);
  if (!cfg_file.empty()) {
    registry.SetConfigFile(cfg_file);
  } else {
    Result<std::string> dir = home();
    if (dir.err) {
      registry.Print(dir.err.message() + "\n");
      // The error is already printed; the caller ends the process.
      return dir.err;
    }
    registry.AddConfigPath(dir.value);
    registry.AddConfigPath(system_dir);
    registry.AddConfigPath(".");
    registry.SetConfigName("thrum");
    registry.SetConfigFile("");  // a file found by an earlier pass is not reused
  }
  registry.SetEnvPrefix("thrum");
  // Maps the dot in keys such as metrics.memory to "_" when matching environment names.
  registry.SetEnvKeyReplacer({{".", "_"}});
  registry.AutomaticEnv();
  Error err = registry.ReadInConfig();
  // The level is lowered after the read but before the debug line, so "Using config file" appears
  // only under verbose.
  if (verbose) logger.SetLevel(log::Level::kDebug);
  if (err) {
    registry.Print(err.message() + "\n");
  } else {
    logger.entry().Debugf("Using config file: %s", registry.ConfigFileUsed());
  }
  // A failed read still returns no error; the pass goes on with the defaults and the environment.
  return Error();
}

Result<std::chrono::seconds> ParseStallBound(const char* value) {
  // r starts at the default with no error. invalid() only sets err, so a refused value still
  // carries the default.
  Result<std::chrono::seconds> r{kDefaultStallBound, {}};
  if (value == nullptr || *value == '\0') return r;
  const std::string_view text(value);
  const auto invalid = [&] {
    r.err = Error::New(std::string("Invalid ") + kStallBoundVariable + ": " + std::string(text) +
                       ". Want a duration such as 10m or 90s");
    return r;
  };
  std::int64_t total = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  // next_unit makes the search start past the units already used. In "30s1m", "s" is found at
  // index 2, so the "m" search starts at 3 and fails.
  const std::string_view units = "hms";  // each at most once, in this order
  size_t next_unit = 0;
  while (p != end) {
    std::int64_t n = 0;
    const auto [after, ec] = std::from_chars(p, end, n);
    // from_chars accepts a leading "-", so n < 0 refuses "-5". The cap of 1000000 per number
    // refuses "99999999999" and keeps the total far inside int64.
    if (ec != std::errc() || after == p || n < 0 || n > 1000000) return invalid();
    p = after;
    std::int64_t scale = 1;
    if (p == end) {
      // A bare number is accepted only as the whole text, as in "600".
      if (next_unit != 0) return invalid();  // "1m30" is not a duration
    } else {
      const size_t unit = units.find(*p, next_unit);
      if (unit == std::string_view::npos) return invalid();
      // For example, "1h0m5s" gives 3600 + 0 + 5 = 3605.
      scale = unit == 0 ? 3600 : unit == 1 ? 60 : 1;
      next_unit = unit + 1;
      ++p;
    }
    total += n * scale;
  }
  // "0" and "0s" add up to zero and are refused.
  if (total < 1) return invalid();
  r.value = std::chrono::seconds(total);
  return r;
}

StallBoundUse UseStallBound(std::chrono::seconds asked) {
  const std::string name = std::string(kStallBoundVariable) + ": " + FormatDuration(asked);
  // For example, 86401 s becomes 86400, with a warning that names 24h0m1s.
  if (asked > kMaxStallBound) {
    return {kMaxStallBound,
            name + " is above the longest bound; using " + FormatDuration(kMaxStallBound)};
  }
  // The call bound comes from the curl defaults' call_timeout, 30 s in the tests. A bound below it
  // is kept, with a warning.
  const auto call =
      std::chrono::duration_cast<std::chrono::seconds>(http::DefaultCurlOptions().call_timeout);
  if (asked < call) {
    return {asked, name + " is below the " + FormatDuration(call) +
                       " bound of one heartbeat call; a slow call may be taken for a wedged loop"};
  }
  return {asked, {}};
}

// Hours are never folded into days: 3600000000 s gives "1000000h0m0s", well within the 48-byte
// buffer.
std::string FormatDuration(std::chrono::seconds d) {
  const long long s = d.count();
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lldh%lldm%llds", s / 3600, s % 3600 / 60, s % 60);
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%lldm%llds", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%llds", s);
  }
  return text;
}

}  // namespace thrum::start
