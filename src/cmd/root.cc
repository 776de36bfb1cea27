#include "cmd/root.h"

#include <execinfo.h>

#include <exception>
#include <iostream>
#include <sstream>
#include <utility>

#include "base/error.h"
#include "base/log/log.h"
#include "cmd/config.h"
#include "cmd/descriptors_linux.h"
#include "cmd/exit.h"
#include "cmd/signals.h"
#include "cmd/start.h"
#include "product/product.h"

namespace thrum::cmd {
std::string cfgFile;
bool verboseLogging = false;

std::unique_ptr<cli::Command> NewRootCmd(const RootActions& actions) {
  auto root =
      std::make_unique<cli::Command>("thrum", "Vantrel heartbeat agent",
                                     "Provides heartbeat events to vantrel to track activeness");
  root->set_pre_run_hook(actions.pre_run);
  root->persistent_flags().AddString("config", '\0', &cfgFile, "",
                                     "config file (default is $HOME/vrc.toml)");
  root->persistent_flags().AddBool("verbose", '\0', &verboseLogging, false,
                                   "Enable verbose logging");
  root->AddCommand(NewStartCmd(actions.start));
  return root;
}

std::unique_ptr<cli::Command> NewStartCmd(
    std::function<void(const std::vector<std::string>&)> start) {
  auto metrics =
      std::make_unique<cli::Command>("start", "Send heartbeat signals based on the configuration");
  metrics->set_run([start = std::move(start)](const cli::Call& call) {
    start(call.args);
    return Error();
  });
  return metrics;
}

int RunCommandLine(cli::Command& root, const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err) {
  if (Error failure = root.Execute(args, out, err)) {
    out << failure.message() + "\n";
    return 1;
  }
  return 0;
}

namespace {

// An exception that escaped every handler (a throw from a destructor or a
// callback of a C library, say) ends the agent like any other fatal error, never
// with the runtime's abort.
[[noreturn]] void OnTerminate() {
  std::exception_ptr error = std::current_exception();
  if (error) exitWithException("The agent failed", error);
  exitWithError("The agent failed: terminated");
}

// The C library loads the unwinder (libgcc_s) on first need: when an exception
// passes through one of its functions (std::call_once, say). Under a memory limit
// that late load can fail, and the C library then aborts the process. A first
// stack trace now loads it while memory is still there.
void LoadTheUnwinder() {
  void* frame[1];
  backtrace(frame, 1);
}

// Execute after its first steps.
void Run(int argc, char** argv) {
  log::Default();  // the logger records its start time when it is made
  HandleSignals(argc, argv);
  product::SetUp();  // may already print on standard output
  int status = 0;
  // The command line's own errors and usage texts are written when it is done,
  // through the exit: a full standard error must not hold the process.
  std::ostringstream err;
  {
    const auto root = NewRootCmd({.pre_run = initConfig, .start = runStart});
    const std::vector<std::string> args =
        argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
    status = RunCommandLine(*root, args, std::cout, err);
  }
  if (status != 0 || err.tellp() > 0) exitWithStatus(status, err.str());
}

}  // namespace

void Execute(int argc, char** argv) {
  // Before anything opens a descriptor: no file or socket may become standard
  // output or error. (Should /dev/null be missing, the error reaches standard
  // error only if that is open.)
  if (Error err = EnsureStandardDescriptors()) exitWithError(err.message());
  BlockSignals();  // before any thread exists, so that none but the signal thread takes them
  std::set_terminate(OnTerminate);
  LoadTheUnwinder();
  try {
    Run(argc, argv);
  } catch (...) {
    exitWithException("The agent failed", std::current_exception());
  }
}

}  // namespace thrum::cmd
