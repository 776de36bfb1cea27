// The command line of thrum: the root command and its flags, and start-up.
//
// Start-up (Execute) runs on the main thread before any other thread exists.
#ifndef THRUM_CMD_ROOT_H_
#define THRUM_CMD_ROOT_H_

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/cli/command.h"

namespace thrum::cmd {

// What the commands do. Execute uses initConfig and runStart; tests pass fakes.
struct RootActions {
  std::function<void()> pre_run;                               // the pre-run hook
  std::function<void(const std::vector<std::string>&)> start;  // `thrum start`
};

// The root command "thrum": `actions.pre_run` as its pre-run hook, the persistent
// flags --config and --verbose (stored in cfgFile and verboseLogging, which are
// reset to "" and false), and the start subcommand under it.
std::unique_ptr<cli::Command> NewRootCmd(const RootActions& actions);

// The "start" subcommand; its action calls `start` with the positional words.
std::unique_ptr<cli::Command> NewStartCmd(
    std::function<void(const std::vector<std::string>&)> start);

// Runs `root` over `args` (without the program name). Help and command output go
// to `out`, parser errors and usage texts to `err`; on failure the error's text and
// a newline are written to `out` once more. Returns the exit status: 0 or 1.
int RunCommandLine(cli::Command& root, const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err);

// The program: creates the logger, sets up the product's shared definitions (the
// product-wide configuration pass runs there), builds the command tree and runs it
// over argv[1..argc-1] on standard output and standard error. Returns when the
// command ends normally without a word on standard error; otherwise (a
// command-line error, say) the process exits with the command's status through
// exitWithStatus, which writes that text.
// First of all it opens /dev/null on any closed standard descriptor (see
// descriptors_linux.h). An exception that nothing else handles (only resource
// exhaustion throws) ends the process through exitWithException, "The agent
// failed: out of memory", never with the runtime's abort.
void Execute(int argc, char** argv);

}  // namespace thrum::cmd

#endif  // THRUM_CMD_ROOT_H_
