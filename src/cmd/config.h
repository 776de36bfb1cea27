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

namespace thrum::cmd {

// Flag values, filled by the command-line parser.
extern std::string cfgFile;  // --config
extern bool verboseLogging;  // --verbose

// The parser's only pre-run hook: the program's configuration pass
// (start::ReadConfiguration) over the process-wide registry, the process's home
// directory lookup and logger, --config and --verbose. A failed read is printed on
// standard output and the command goes on. If the home directory cannot be found
// its failure is printed on standard output and the process ends with status 1.
void initConfig();

// Registers the program's six defaults in the process-wide registry.
void RegisterDefaults();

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
