// The command line of thrum: the root command and its flags, start-up, and the
// fatal exit.
//
// Start-up (Execute) runs on the main thread before any other thread exists.
// exitWithError may be called from any thread.
#ifndef THRUM_CMD_ROOT_H_
#define THRUM_CMD_ROOT_H_

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/cli/command.h"

namespace thrum::cmd {

// How long an exit or a re-exec waits for a log line being written to be
// finished, or for room on standard error. A write blocked for longer (a full
// pipe, a stalled journal) must not keep the process from ending.
inline constexpr std::chrono::milliseconds kLineBound{500};

// Writes what stdio still holds for standard output (start-up messages, when it
// is not a terminal), which _exit and execve would lose; only when that cannot
// block: another thread may hold stdio's lock while it waits on a full standard
// output, and a full pipe would block this write too.
void FlushStandardOutput();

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
// command ends normally; after a command-line error the process exits with status 1.
// First of all it opens /dev/null on any closed standard descriptor (see
// descriptors_linux.h). An exception that nothing else handles (only resource
// exhaustion throws) ends the process through exitWithException, "The agent
// failed: out of memory", never with the runtime's abort.
void Execute(int argc, char** argv);

// The fatal exit. Writes `text` to standard error as it is (no newline added) in
// one write and ends the process at once with status 1: no destructors, no atexit
// handlers, no waiting for other threads. Text already written to standard output
// (through stdio or std::cout) is flushed first, so it is not lost. The text is the
// last thing on standard error: it is written under the logger's lock, so a log
// line of another thread comes whole before it or not at all.
[[noreturn]] void exitWithError(std::string_view text);

// The fatal exit for an exception that nothing can handle (only resource
// exhaustion throws: std::bad_alloc, or std::system_error when no thread can be
// started): exitWithError with `context` + ": " + the cause, where the cause of
// std::bad_alloc is "out of memory" and that of any other exception its what().
// For example "Cannot start the metrics loop: Resource temporarily unavailable".
// Builds the text without allocating memory.
[[noreturn]] void exitWithException(std::string_view context, const std::exception_ptr& error);

}  // namespace thrum::cmd

#endif  // THRUM_CMD_ROOT_H_
