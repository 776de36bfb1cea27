/*
 * Tests the thrum command line through RunCommandLine and Execute. Each Case row, built by the
 * helpers Help, Failure, UnknownCommand, Started and Completion, gives one command line's expected
 * standard output, standard error, exit status, whether the pre-run hook ran, the words passed to
 * start, and cfgFile and verboseLogging afterwards. Every row runs on a fresh root from NewRootCmd
 * with recording fakes and string streams. Death tests run Execute in a child process and check
 * its exit code and standard error, for an escaped exception and for an unknown command.
 */
#include "cmd/root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "cmd/config.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace thrum::cmd {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StrEq;

// The root's usage. It appears in kRootHelp and, after a blank line, on standard error for flag
// errors found while the root is the command.
constexpr char kRootUsage[] = R"(Usage:
  thrum [command]

Available Commands:
  help        Help about any command
  start       Send heartbeat signals based on the configuration

Flags:
      --config string   config file (default is $HOME/vrc.toml)
  -h, --help            help for thrum
      --verbose         Enable verbose logging

Use "thrum [command] --help" for more information about a command.
)";

// The help flag exists only on a command that executed (or whose help is shown), so
// the root's usage printed by the help command has none.
constexpr char kRootUsageWithoutHelpFlag[] = R"(Usage:
  thrum [command]

Available Commands:
  help        Help about any command
  start       Send heartbeat signals based on the configuration

Flags:
      --config string   config file (default is $HOME/vrc.toml)
      --verbose         Enable verbose logging

Use "thrum [command] --help" for more information about a command.
)";

// The start command's usage. Its Global Flags section lists the root's persistent flags;
// kStartHelp and flag errors after the word start use it.
constexpr char kStartUsage[] = R"(Usage:
  thrum start [flags]

Flags:
  -h, --help   help for start

Global Flags:
      --config string   config file (default is $HOME/vrc.toml)
      --verbose         Enable verbose logging
)";

// The long help expected for `thrum help help`.
constexpr char kHelpHelp[] = R"(Help provides help for any command in the application.
Simply type thrum help [path to command] for full details.

Usage:
  thrum help [command] [flags]

Flags:
  -h, --help   help for help

Global Flags:
      --config string   config file (default is $HOME/vrc.toml)
      --verbose         Enable verbose logging
)";

// The usage that `thrum __complete` prints when it gets no words.
constexpr char kCompleteUsage[] = R"(Usage:
  thrum __complete [command-line] [flags]

Flags:
  -h, --help   help for __complete

Global Flags:
      --config string   config file (default is $HOME/vrc.toml)
      --verbose         Enable verbose logging
)";

// Full help is the long description, a blank line, then the usage. It is printed for no words, -h,
// --help and `help`.
const std::string kRootHelp =
    std::string("Provides heartbeat events to vantrel to track activeness\n\n") + kRootUsage;
// The same layout for start, as printed by `start --help` and `help start`.
const std::string kStartHelp =
    std::string("Send heartbeat signals based on the configuration\n\n") + kStartUsage;

using Args = std::vector<std::string>;

// One command line and everything it should leave behind. The defaults describe a run with no
// output, status 0 and no action called.
struct Case {
  Args args;
  std::string out;
  std::string err;
  int status = 0;
  bool pre_run = false;       // the pre-run hook ran
  // nullopt means start was never called. This differs from a call with no words, as in {"start",
  // "--config="}.
  std::optional<Args> start;  // the start action ran with these words
  std::string cfg_file;       // cfgFile afterwards
  bool verbose = false;       // verboseLogging afterwards
};

// Help on stdout, nothing on stderr.
Case Help(Args args, std::string out, bool pre_run = false, std::string cfg_file = "",
          bool verbose = false) {
  // Starting from a default Case leaves err empty, status 0 and start unset.
  Case c;
  c.args = std::move(args);
  c.out = std::move(out);
  c.pre_run = pre_run;
  c.cfg_file = std::move(cfg_file);
  c.verbose = verbose;
  return c;
}

// A failed command line: the parser's report on stderr, the error again on stdout.
Case Failure(Args args, const std::string& error, const std::string& usage, bool pre_run = false) {
  Case c;
  c.args = std::move(args);
  // RunCommandLine writes the error again to out. On err comes "Error: ", the error, its usage and
  // a blank line. For example {"-x"} gives "Error: unknown shorthand flag: 'x' in -x\n" +
  // kRootUsage + "\n".
  c.out = error + "\n";
  c.err = "Error: " + error + "\n" + usage + "\n";
  c.status = 1;
  c.pre_run = pre_run;
  return c;
}

Case UnknownCommand(Args args, const std::string& error) {
  Case c = Failure(std::move(args), error, "");
  // An unknown command prints a hint instead of a usage. Only err is replaced; out and status 1
  // are kept from Failure.
  c.err = "Error: " + error + "\nRun 'thrum --help' for usage.\n";
  return c;
}

// The hook ran and the start action was called with `words`.
Case Started(Args args, Args words, std::string cfg_file = "", bool verbose = false) {
  // A started command prints nothing, and the hook runs once before the start action.
  Case c = Help(std::move(args), "", /*pre_run=*/true, std::move(cfg_file), verbose);
  c.start = std::move(words);
  return c;
}

Case Completion(Args args, std::string out, std::string_view directive) {
  Case c = Help(std::move(args), std::move(out), /*pre_run=*/true);
  // Completion writes the candidates and a ":<n>" directive line to out, and names the directive
  // on err.
  c.err = "Completion ended with directive: " + std::string(directive) + "\n";
  return c;
}

std::string PrintArgs(const Args& args) {
  std::string text = "thrum";
  // The brackets keep empty words visible in a trace: {"__complete", ""} gives "thrum [__complete]
  // []".
  for (const auto& a : args) text += " [" + a + "]";
  return text;
}

TEST(RootCmdTest, CommandLines) {
  // The accepted boolean spellings. The parser appends them to an invalid-argument error for a
  // boolean flag such as --verbose or --help.
  const std::string kBoolReason = "want 1, t, T, TRUE, true, True, 0, f, F, FALSE, false or False";
  const std::string kStartShort = "Send heartbeat signals based on the configuration";
  // The candidates for `start --`: start's help flag and the global flags, long names only, each
  // with its description after a tab.
  const std::string kFlagCandidates =
      "--config\tconfig file (default is $HOME/vrc.toml)\n--help\thelp for start\n"
      "--verbose\tEnable verbose logging\n";
  constexpr std::string_view kNoFileComp = "ShellCompDirectiveNoFileComp";
  const std::vector<Case> cases = {
      // Help: the help flag and a command without action skip the pre-run hook.
      Help({}, kRootHelp),
      Help({"-h"}, kRootHelp),
      Help({"--help"}, kRootHelp),
      Help({"start", "--help"}, kStartHelp),
      Help({"start", "-h", "--verbose"}, kStartHelp, false, "", /*verbose=*/true),
      // While the command is searched, -h/--help take "start" as their value.
      Help({"--help", "start"}, kRootHelp),
      Help({"-h", "start"}, kRootHelp),
      Help({"--config", "start"}, kRootHelp, false, /*cfg_file=*/"start"),
      // The help subcommand runs after the pre-run hook and never fails.
      Help({"help"}, kRootHelp, /*pre_run=*/true),
      Help({"help", "start"}, kStartHelp, /*pre_run=*/true),
      Help({"help", "help"}, kHelpHelp, /*pre_run=*/true),
      [] {
        // An unknown help topic still counts as success. The topics and the root usage without the
        // help flag go to err, and status stays 0.
        Case c = Help({"help", "nope", "x"}, "", /*pre_run=*/true);
        c.err = "Unknown help topic [`nope` `x`]\n" + std::string(kRootUsageWithoutHelpFlag);
        return c;
      }(),
      // Unknown commands: suggestions ignore case, matching does not.
      UnknownCommand({"strat"},
                     "unknown command \"strat\" for \"thrum\"\n\nDid you mean this?\n\tstart\n"),
      UnknownCommand({"START"},
                     "unknown command \"START\" for \"thrum\"\n\nDid you mean this?\n\tstart\n"),
      UnknownCommand({"stop"}, "unknown command \"stop\" for \"thrum\""),
      UnknownCommand({"--verbose", "sta\x1b[2J"}, "unknown command \"sta\\x1b[2J\" for \"thrum\""),
      // Start runs with its positional words; flags anywhere, the last value wins.
      Started({"start", "a", "b"}, {"a", "b"}),
      Started({"start", "--config="}, {}),
      Started({"--config", "a.toml", "--config", "b.toml", "start"}, {}, "b.toml"),
      Started({"start", "x", "--config=c.toml", "--verbose"}, {"x"}, "c.toml", true),
      Started({"--verbose", "start"}, {}, "", true),
      Started({"--verbose=F", "start"}, {}, "", false),
      Started({"start", "--", "--verbose", "-"}, {"--verbose", "-"}),
      // The word removed is the command word, not an equal flag value before it.
      Started({"--config", "start", "--verbose", "start"}, {}, "start", true),
      // Flag errors: the usage of the command found.
      Failure({"start", "--config"}, "flag needs an argument: --config", kStartUsage),
      Failure({"--verbose=maybe"},
              "invalid argument \"maybe\" for \"--verbose\" flag: " + kBoolReason, kRootUsage),
      Failure({"start", "--help=no"},
              "invalid argument \"no\" for \"-h, --help\" flag: " + kBoolReason, kStartUsage),
      Failure({"--nope=1"}, "unknown flag: --nope", kRootUsage),
      Failure({"start", "--nope"}, "unknown flag: --nope", kStartUsage),
      Failure({"-x"}, "unknown shorthand flag: 'x' in -x", kRootUsage),
      Failure({"-hx"}, "unknown shorthand flag: 'x' in -x", kRootUsage),
      Failure({"---x"}, "bad flag syntax: ---x", kRootUsage),
      Failure({"--=x"}, "bad flag syntax: --=x", kRootUsage),
      // Completion requests.
      Failure({"__complete"}, "requires at least 1 arg(s), only received 0", kCompleteUsage,
              /*pre_run=*/true),
      Completion({"__complete", ""},
                 "help\tHelp about any command\nstart\t" + kStartShort + "\n:4\n", kNoFileComp),
      Completion({"__complete", "st"}, "start\t" + kStartShort + "\n:4\n", kNoFileComp),
      Completion({"__completeNoDesc", "st"}, "start\n:4\n", kNoFileComp),
      Completion({"__complete", "start", "--"}, kFlagCandidates + ":4\n", kNoFileComp),
      Completion({"__complete", "-"},
                 "--config\tconfig file (default is $HOME/vrc.toml)\n--help\thelp for thrum\n"
                 "-h\thelp for thrum\n--verbose\tEnable verbose logging\n:4\n",
                 kNoFileComp),
      Completion({"__complete", "start", ""}, ":0\n", "ShellCompDirectiveDefault"),
      Completion({"__complete", "--config", ""}, ":0\n", "ShellCompDirectiveDefault"),
      Completion({"__complete", "nope", ""}, ":1\n", "ShellCompDirectiveError"),
  };
  for (const Case& c : cases) {
    // Fresh recorders for each row, so a row sees only its own calls.
    int pre_runs = 0;
    std::optional<Args> start_args;
    // A new tree for every row. NewRootCmd resets cfgFile and verboseLogging, so leftovers from
    // the row before cannot pass the checks below.
    auto root = NewRootCmd(
        {.pre_run = [&] { ++pre_runs; }, .start = [&](const Args& args) { start_args = args; }});
    std::ostringstream out, err;
    const int status = RunCommandLine(*root, c.args, out, err);
    // Puts the command line into every failure message of this row.
    SCOPED_TRACE(PrintArgs(c.args));
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(status, c.status);
    // The hook must run exactly once or not at all; a second run also fails.
    EXPECT_EQ(pre_runs, c.pre_run ? 1 : 0);
    EXPECT_EQ(start_args, c.start);
    EXPECT_EQ(cfgFile, c.cfg_file);
    EXPECT_EQ(verboseLogging, c.verbose);
  }
}

// cfgFile and verboseLogging are shared by every row above, so the reset done by building the tree
// is checked on its own.
TEST(RootCmdTest, BuildingTheTreeResetsTheFlagVariables) {
  cfgFile = "left over";
  verboseLogging = true;
  auto root = NewRootCmd({.pre_run = [] {}, .start = [](const Args&) {}});
  EXPECT_EQ(cfgFile, "");
  EXPECT_FALSE(verboseLogging);
}

// After Execute, an exception that escapes every handler ends the process like a
// fatal error, without the runtime's "terminate called".
TEST(ExecuteDeathTest, AnUnhandledExceptionIsAFatalError) {
  // Writable arrays, because Execute takes char** like main.
  char program[] = "thrum";
  char* argv[] = {program, nullptr};
  // The block runs in a child process. Standard output goes to /dev/null so the root's help text
  // stays out of the way. The thread's exception escapes every handler, and the child must exit
  // with code 1 and exactly "The agent failed: boom" on standard error.
  EXPECT_EXIT(
      {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
        Execute(1, argv);  // the help text
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      ::testing::ExitedWithCode(1), StrEq("The agent failed: boom"));
}

TEST(ExecuteDeathTest, CommandLineErrorExitsWithStatusOne) {
  // The child's standard output goes to a file, which the parent can still read after the child
  // exits.
  const std::string stdout_path = ::testing::TempDir() + "thrum_execute_stdout";
  char program[] = "thrum";
  char word[] = "nope";
  char* argv[] = {program, word, nullptr};
  EXPECT_EXIT(
      {
        if (std::freopen(stdout_path.c_str(), "w", stdout) == nullptr) std::abort();
        Execute(2, argv);
      },
      ::testing::ExitedWithCode(1),
      HasSubstr("Error: unknown command \"nope\" for \"thrum\"\nRun 'thrum --help' for usage.\n"));
  // Read after the child has ended, so the file holds everything it wrote.
  std::ifstream written(stdout_path);
  std::stringstream content;
  content << written.rdbuf();
  // The product-wide configuration pass may print before it.
  EXPECT_THAT(content.str(), EndsWith("unknown command \"nope\" for \"thrum\"\n"));
  // The file is removed only here; if an expectation above fails, the test still goes on and
  // removes it.
  std::remove(stdout_path.c_str());
}

}  // namespace
}  // namespace thrum::cmd
