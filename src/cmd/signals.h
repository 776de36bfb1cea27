// What the agent does on the signals that end or reload it.
//
// SIGTERM and SIGINT end the process at once with status 0, whatever runs (a
// request in flight is abandoned; the agent keeps no state, so nothing is lost).
// SIGHUP reloads: the configuration is read once per process, so the agent logs
// that it reloads and executes itself again in place, with the arguments and
// environment it was started with; the pid stays, so a service manager keeps
// tracking it. SIGPIPE is ignored; other signals keep their default actions.
#ifndef THRUM_CMD_SIGNALS_H_
#define THRUM_CMD_SIGNALS_H_

namespace thrum::cmd {

// Blocks the handled signals and ignores SIGPIPE. Call first thing on the main
// thread, before any other thread exists.
void BlockSignals();

// Starts the signal thread with the actions above; argv[0..argc) and the current
// environment are what a reload runs again. Ends the process through
// exitWithError when the thread cannot be started, since the agent would then
// ignore every stop request.
void HandleSignals(int argc, char** argv);

}  // namespace thrum::cmd

#endif  // THRUM_CMD_SIGNALS_H_
