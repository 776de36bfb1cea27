#include "cmd/config.h"

#include <unistd.h>

#include <cstdio>

#include "config/config.h"

namespace thrum::cmd {
namespace {

constexpr char kDefaultApiURL[] = "https://api.vantrel.io/gateway";

}  // namespace

void RegisterDefaults(settings::Registry& registry) {
  registry.SetDefault(kApiURLKey, std::string(kDefaultApiURL));
  for (const char* key :
       {kRuleHostNameKey, kMemoryKey, kCpuKey, kProcessConditionKey, kAccountIDKey}) {
    registry.SetDefault(key, std::string());
  }
}

void RegisterDefaults() { RegisterDefaults(settings::Global()); }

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
      return dir.err;
    }
    registry.AddConfigPath(dir.value);
    registry.AddConfigPath(system_dir);
    registry.AddConfigPath(".");
    registry.SetConfigName("thrum");
    registry.SetConfigFile("");  // a file found by an earlier pass is not reused
  }
  registry.SetEnvPrefix("thrum");
  registry.SetEnvKeyReplacer({{".", "_"}});
  registry.AutomaticEnv();
  Error err = registry.ReadInConfig();
  if (verbose) logger.SetLevel(log::Level::kDebug);
  if (err) {
    registry.Print(err.message() + "\n");
  } else {
    logger.entry().Debugf("Using config file: %s", registry.ConfigFileUsed());
  }
  return Error();
}

void initConfig() {
  if (ReadConfiguration(settings::Global(), settings::HomeDir, log::Default(), cfgFile,
                        verboseLogging, config::kSystemConfigDir)) {
    // The failure is on standard output already; end at once, as a fatal exit does.
    std::fflush(nullptr);
    ::_exit(1);
  }
}

std::string ApiURL() { return settings::Global().GetString(kApiURLKey); }
std::string RuleHostName() { return settings::Global().GetString(kRuleHostNameKey); }
std::string MemoryThreshold() { return settings::Global().GetString(kMemoryKey); }
std::string CpuThreshold() { return settings::Global().GetString(kCpuKey); }
std::string ProcessCondition() { return settings::Global().GetString(kProcessConditionKey); }
std::string AccountID() { return settings::Global().GetString(kAccountIDKey); }

}  // namespace thrum::cmd
