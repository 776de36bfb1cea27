// The program's configuration pass and its six settings.
#ifndef THRUM_CMD_CONFIG_H_
#define THRUM_CMD_CONFIG_H_

#include <string>

namespace thrum::cmd {

// Flag values, filled by the command-line parser.
extern std::string cfgFile;   // --config
extern bool verboseLogging;   // --verbose

// The parser's only pre-run hook: defaults, the thrum configuration file, the
// THRUM_ environment, the log level.
void initConfig();

// Registers the program's six defaults.
void Initialize();

// The settings as text; meaningful after initConfig().
std::string ApiURL();
std::string RuleHostName();
std::string MemoryThreshold();
std::string CpuThreshold();
std::string ProcessCondition();
std::string AccountID();

}  // namespace thrum::cmd

#endif  // THRUM_CMD_CONFIG_H_
