// The program's configuration pass and its six settings.
//
// initConfig fills the process-wide registry from the program's defaults, the
// "thrum.<type>" configuration file (or the file given by --config) and the
// THRUM_ environment variables, on top of what the product-wide pass left there.
// The settings are then read as text through the accessors below.
//
// Thread-safety: initConfig runs on the main thread before any task starts; the
// accessors may be called from any thread afterwards.
#ifndef THRUM_CMD_CONFIG_H_
#define THRUM_CMD_CONFIG_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log/log.h"
#include "base/settings/home.h"
#include "base/settings/registry.h"

namespace thrum::cmd {

// The keys of the six settings.
inline constexpr char kApiURLKey[] = "apiURL";
inline constexpr char kRuleHostNameKey[] = "ruleHostName";
inline constexpr char kMemoryKey[] = "metrics.memory";
inline constexpr char kCpuKey[] = "metrics.cpu";
inline constexpr char kProcessConditionKey[] = "process.condition";
inline constexpr char kAccountIDKey[] = "accountID";
// All six, in the order of their accessors below.
inline constexpr const char* kSettingKeys[] = {kApiURLKey, kRuleHostNameKey,     kMemoryKey,
                                               kCpuKey,    kProcessConditionKey, kAccountIDKey};

// Flag values, filled by the command-line parser.
extern std::string cfgFile;  // --config
extern bool verboseLogging;  // --verbose

// The parser's only pre-run hook. Registers the defaults; reads the --config file,
// or searches "thrum.<type>" in the home directory, "/etc/vantrel" and the working
// directory; reads THRUM_ variables; under --verbose lowers the log level to debug.
// A failed read is printed on standard output and the command goes on. If the home
// directory cannot be found its failure is printed on standard output and the
// process ends with status 1.
void initConfig();

// The pass on a given registry, home lookup, logger and system-wide directory
// (normally config::kSystemConfigDir). Returns the home lookup's error (already
// printed) when the search could not start; the caller ends the process.
Error ReadConfiguration(settings::Registry& registry, const settings::HomeLookup& home,
                        log::Logger& logger, std::string_view cfg_file, bool verbose,
                        std::string_view system_dir);

// Registers the program's six defaults in the process-wide registry (or the given one).
void RegisterDefaults();
void RegisterDefaults(settings::Registry& registry);

// Base URL of the API client. Key "apiURL", variable THRUM_APIURL.
// Default: "https://api.vantrel.io/gateway".
std::string ApiURL();
// Host name whose service definitions are looked up. Key "ruleHostName",
// variable THRUM_RULEHOSTNAME. Default: "".
std::string RuleHostName();
// Memory threshold, e.g. "2GB". Key "metrics.memory", variable
// THRUM_METRICS_MEMORY. Default: "".
std::string MemoryThreshold();
// CPU threshold in percent. Key "metrics.cpu", variable THRUM_METRICS_CPU.
// Default: "".
std::string CpuThreshold();
// Regular expression over process command lines. Key "process.condition",
// variable THRUM_PROCESS_CONDITION. Default: "".
std::string ProcessCondition();
// Account identifier of the API client. Key "accountID", variable THRUM_ACCOUNTID.
// Default: "".
std::string AccountID();

}  // namespace thrum::cmd

#endif  // THRUM_CMD_CONFIG_H_
