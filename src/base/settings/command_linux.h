// Running a short external command and capturing its standard output.
//
// The command is started from an argument vector (never through a shell line), with
// standard input and standard error on /dev/null, in a process group of its own.
// Its run is bounded in time and its captured output in size, so a stuck or chatty
// command cannot hang or swamp the caller: past the time bound the whole group is
// killed and the child reaped.
#ifndef THRUM_BASE_SETTINGS_COMMAND_LINUX_H_
#define THRUM_BASE_SETTINGS_COMMAND_LINUX_H_

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace thrum::settings {

struct CommandOptions {
  // The search list of executables (the PATH variable); nullopt when unset.
  std::optional<std::string> path;
  // How long the command may run, output and exit included.
  std::chrono::milliseconds timeout{5000};
  // Output beyond this many bytes is read and dropped.
  size_t max_output = 64 * 1024;
};

// Finds `name` through the search list: the first regular, executable file
// "<dir>/<name>". Only absolute directories are searched, so an empty or relative
// entry never runs a program out of the working directory. A name containing "/"
// is taken as it is. Error: exec: "<name>": executable file not found in $PATH
Result<std::string> LookPath(const std::string& name, const std::optional<std::string>& path);

// Runs argv[0] (found with LookPath) with the other elements as its arguments and
// returns its standard output if it exits with status 0. Errors: the LookPath error;
// "fork/exec <path>: <reason>"; "exit status <n>"; "signal: <name>"; and
// "exec: \"<name>\": timed out after <n>ms" when the time bound passes.
// REQUIRES: !argv.empty(). Thread-safe.
Result<std::string> RunCommand(const std::vector<std::string>& argv, const CommandOptions& options);

}  // namespace thrum::settings

#endif  // THRUM_BASE_SETTINGS_COMMAND_LINUX_H_
