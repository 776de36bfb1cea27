// Signals taken by one thread.
//
// The signals that end or reload a process are blocked in every thread and one
// thread waits for them with sigwait(), so that what a signal starts runs as
// ordinary code on that thread: it may lock, allocate, log and exec, which no
// asynchronous handler may. Threads inherit the signal mask of the thread that
// creates them, so BlockHandledSignals() must run on the main thread before any
// other thread exists (libraries' threads included, such as a resolver's): a
// thread that has them unblocked would take them with their default action.
//
// This also holds for the first process of a PID namespace (PID 1 of a
// container), which the kernel spares every signal left at its default action:
// a blocked signal is never discarded, so sigwait() receives it there too.
//
// The mask is inherited across execve(), so a program that re-executes itself
// starts with the signals still blocked; one that arrives meanwhile waits,
// pending, for the new program's signal thread.
#ifndef THRUM_BASE_SIGNALS_SIGNAL_THREAD_LINUX_H_
#define THRUM_BASE_SIGNALS_SIGNAL_THREAD_LINUX_H_

#include <functional>

#include "base/error.h"

namespace thrum::signals {

// What the signal thread does with each signal it takes. Both run on the signal
// thread, one at a time; a signal that arrives meanwhile waits for the next
// sigwait(). An action that returns leaves the thread waiting again.
struct Actions {
  // SIGTERM and SIGINT, with the signal's number. Expected to end the process.
  std::function<void(int signo)> stop;
  // SIGHUP.
  std::function<void()> reload;
};

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread (and so in every
// thread it creates afterwards). Other signals keep their actions.
void BlockHandledSignals();

// Starts the detached thread that takes the signals blocked by
// BlockHandledSignals() and runs `actions`; it runs until the process ends. Call
// once, from a thread that has them blocked. Returns an error when no thread can
// be started ("cannot start the signal thread: <reason>").
Error StartSignalThread(Actions actions);

}  // namespace thrum::signals

#endif  // THRUM_BASE_SIGNALS_SIGNAL_THREAD_LINUX_H_
