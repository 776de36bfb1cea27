/*
 * Thin wrappers over the process-wide settings registry: RegisterDefaults puts the program's
 * defaults in it, initConfig runs start::ReadConfiguration with the --config and --verbose flag
 * values and ends the process with status 1 when that returns an error, and each accessor reads
 * one key as text.
 */
#include "cmd/config.h"

#include "base/settings/home.h"
#include "base/settings/registry.h"
#include "cmd/exit.h"
#include "config/config.h"
#include "start/settings.h"

namespace thrum::cmd {

using start::kAccountIDKey;
using start::kApiURLKey;
using start::kCpuKey;
using start::kMemoryKey;
using start::kProcessConditionKey;
using start::kRuleHostNameKey;

void RegisterDefaults() { start::RegisterDefaults(settings::Global()); }

void initConfig() {
  if (start::ReadConfiguration(settings::Global(), settings::HomeDir, log::Default(), cfgFile,
                               verboseLogging, config::kSystemConfigDir)) {
    // The failure is on standard output already.
    exitWithStatus(1);
  }
}

// Each accessor reads the registry on every call; none keeps a copy.
std::string ApiURL() { return settings::Global().GetString(kApiURLKey); }
std::string RuleHostName() { return settings::Global().GetString(kRuleHostNameKey); }
std::string MemoryThreshold() { return settings::Global().GetString(kMemoryKey); }
std::string CpuThreshold() { return settings::Global().GetString(kCpuKey); }
std::string ProcessCondition() { return settings::Global().GetString(kProcessConditionKey); }
std::string AccountID() { return settings::Global().GetString(kAccountIDKey); }

}  // namespace thrum::cmd
