// The command line of thrum-check.
//
//   thrum-check [--config FILE] [--lookup] [--json]
//   thrum-check --version | --help
//
// Exit statuses: 0 when `thrum start` would start with the configuration found,
// 1 when it would not, 2 on a usage error of thrum-check itself.
#ifndef THRUM_CHECK_COMMAND_LINE_H_
#define THRUM_CHECK_COMMAND_LINE_H_

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "check/check.h"

namespace thrum::check {

inline constexpr int kExitUsage = 2;

struct Flags {
  std::string config;
  bool lookup = false;
  bool json = false;
  bool version = false;
  bool help = false;
};

// Parses `args` (without the program name). "--config FILE" and
// "--config=FILE"; the boolean flags take no value. Error texts: "unknown flag:
// <word>", "flag needs an argument: --config", "unexpected argument: <word>".
Result<Flags> ParseFlags(const std::vector<std::string>& args);

// The usage text printed for --help and after a usage error.
std::string UsageText();

// Runs thrum-check over `args`: the report on `out`, usage errors on `err`. `run`
// makes the report (RunCheck in the program). Returns the exit status.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool color,
         const std::function<Report(Options)>& run);

}  // namespace thrum::check

#endif  // THRUM_CHECK_COMMAND_LINE_H_
