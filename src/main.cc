// The thrum executable: everything happens in the command tree.
#include "cmd/exit.h"
#include "cmd/root.h"
#include "cmd/signals.h"

namespace {

// The signals that stop and reload the agent are blocked before any other code
// of the process runs: the loader calls a program's pre-initialisation functions
// before the libraries' constructors and the program's static objects, which
// take tens of milliseconds at a cold start. A SIGHUP sent at once after a start
// (a reload right after a start) would otherwise find its default action and
// end the agent. Until the signal thread runs, such a signal waits, pending.
void BlockSignalsFirst(int, char**, char**) { thrum::cmd::BlockSignals(); }

[[gnu::section(".preinit_array"),
  gnu::used]] void (*preinit_block_signals)(int, char**, char**) = BlockSignalsFirst;

}  // namespace

int main(int argc, char** argv) {
  thrum::cmd::Execute(argc, argv);
  thrum::cmd::exitWithStatus(0);
}
