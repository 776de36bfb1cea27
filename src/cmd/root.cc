#include "cmd/root.h"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <utility>

#include "base/error.h"
#include "base/file/file.h"
#include "base/log/log.h"
#include "cmd/config.h"
#include "cmd/descriptors_linux.h"
#include "cmd/signals.h"
#include "cmd/start.h"
#include "product/product.h"

namespace thrum::cmd {
namespace {}  // namespace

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
  {
    const auto root = NewRootCmd({.pre_run = initConfig, .start = runStart});
    const std::vector<std::string> args =
        argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
    status = RunCommandLine(*root, args, std::cout, std::cerr);
  }
  if (status != 0) std::exit(status);  // flushes standard output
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

void exitWithException(std::string_view context, const std::exception_ptr& error) {
  const char* cause = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    cause = "out of memory";
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
  }
  char text[512];
  const int n = std::snprintf(text, sizeof text, "%.*s: %s", static_cast<int>(context.size()),
                              context.data(), cause);
  exitWithError(std::string_view(text, n < 0 ? 0 : std::min<size_t>(n, sizeof text - 1)));
}

void FlushStandardOutput() {
  // std::cout has no buffer of its own: it writes through stdio.
  if (ftrylockfile(stdout) != 0) return;
  if (file::Writable(STDOUT_FILENO)) fflush_unlocked(stdout);
  funlockfile(stdout);
}

void exitWithError(std::string_view text) {
  FlushStandardOutput();
  std::string journal;
  if (log::StderrIsJournal()) {
    try {
      journal = log::JournalText(log::Level::kError, text);
    } catch (const std::bad_alloc&) {  // out of memory: the text without its priority
    }
  }
  if (!journal.empty()) text = journal;
  // Under the logger's lock, never released: a log line of another thread comes
  // whole before the text, and none after it.
  const auto hold = log::Default().Hold(kLineBound);
  // Bounded like the wait for the lock: a wedged agent whose standard error nobody
  // reads must still end. A failure has nowhere to go.
  file::WriteAllWithin(STDERR_FILENO, text, kLineBound);
  _exit(1);
}

}  // namespace thrum::cmd
