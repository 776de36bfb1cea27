/*
 * Turns thrum-check's arguments into Flags and drives a single run. ParseFlags reads the words
 * left to right and stops at the first bad one. Main then prints usage or the version without
 * running anything. Otherwise it passes the config path and the lookup choice to the injected run
 * function and prints that function's report, as JSON or as text. The exit status comes from the
 * report alone; only usage errors return kExitUsage.
 */
#include "check/command_line.h"

#include "base/strings/strings.h"
#include "check/output.h"

#ifndef THRUM_VERSION
#error "THRUM_VERSION must be defined by the build"
#endif

namespace thrum::check {

Result<Flags> ParseFlags(const std::vector<std::string>& args) {
  Flags flags;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--config") {
      // When --config is the last word there is nothing for it to take, and this test before ++i
      // keeps the index inside args.
      if (i + 1 == args.size()) return {{}, Error::New("flag needs an argument: --config")};
      // Takes the next word whatever it looks like, so "--config --json" sets the path to
      // "--json". A repeated --config keeps the last value.
      flags.config = args[++i];
    } else if (word.starts_with("--config=")) {
      // 9 is the length of "--config=", so "--config=a.yaml" gives "a.yaml". "--config=" alone
      // leaves config empty, as when the flag is absent.
      flags.config = word.substr(9);
    } else if (word == "--lookup") {
      flags.lookup = true;
    } else if (word == "--json") {
      flags.json = true;
    } else if (word == "--version") {
      flags.version = true;
    } else if (word == "--help" || word == "-h") {
      flags.help = true;
    } else if (word.starts_with("-")) {
      // Any other word with a leading dash is unknown, even a lone "-". Words without a dash are
      // never accepted.
      return {{}, Error::New("unknown flag: " + strings::Quote(word))};
    } else {
      return {{}, Error::New("unexpected argument: " + strings::Quote(word))};
    }
  }
  return {flags, {}};
}

std::string UsageText() {
  return "Usage: thrum-check [--config FILE] [--lookup] [--json]\n"
         "       thrum-check --version | --help\n"
         "\n"
         "Shows what `thrum start` would do with this configuration on this machine,\n"
         "without sending a heartbeat.\n"
         "\n"
         "  --config FILE   read this file, as `thrum start --config FILE` does\n"
         "  --lookup        also make the service lookup (one GET to the API)\n"
         "  --json          print the report as JSON (see thrum-check(1))\n"
         "  --version       print the version\n"
         "  -h, --help      print this help\n"
         "\n"
         "Exit status: 0 when `thrum start` would start, 1 when it would not,\n"
         "2 on a usage error.\n";
}

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool color,
         const std::function<Report(Options)>& run) {
  Result<Flags> flags = ParseFlags(args);
  if (flags.err) {
    err << "thrum-check: " << flags.err.message() << "\n" << UsageText();
    return kExitUsage;
  }
  // Help wins over version when both are given. Neither one runs the check, so "--help --lookup"
  // makes no request.
  if (flags.value.help) {
    out << UsageText();
    return 0;
  }
  if (flags.value.version) {
    out << "thrum-check " << THRUM_VERSION << "\n";
    return 0;
  }
  Options options;
  options.cfg_file = flags.value.config;
  options.lookup = flags.value.lookup;
  const Report report = run(std::move(options));
  out << (flags.value.json ? RenderJson(report, THRUM_VERSION) : RenderHuman(report, color));
  // Flushes before returning so the whole report is written before the caller exits with the
  // status.
  out.flush();
  return ExitStatus(report);
}

}  // namespace thrum::check
