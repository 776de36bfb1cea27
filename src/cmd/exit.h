// Every way the process ends: the fatal exits, the exit with a status, and what
// each of them writes out first, all within one bound.
//
// The process ends with _exit: no destructors, no atexit handlers, no waiting
// for other threads, which may be anywhere (in a request, in a write to a full
// pipe). Before it, what the process still holds for its standard streams is
// written out: the logger's queue for standard error, standard output's queue
// (log::StandardOutput) and stdio's buffer (std::cout, printf). A stream that
// cannot take it within kLineBound (a full pipe nobody reads, a stalled journal)
// loses it: the process ends regardless.
//
// Everything here may be called from any thread.
#ifndef THRUM_CMD_EXIT_H_
#define THRUM_CMD_EXIT_H_

#include <chrono>
#include <exception>
#include <string_view>

namespace thrum::cmd {

// How long an end of the process (or its replacement, on reload) waits for its
// output to be written, in all.
inline constexpr std::chrono::milliseconds kLineBound{500};

// Writes out the queued lines of standard error and standard output and stdio's
// buffer for standard output, waiting at most until `deadline`; for the moment
// the process ends or replaces itself (_exit, execve), which would lose them.
// True when all of it was written. Call it without the logger's lock, or under a
// lock taken with log::Logger::Hold: the logger's queue is drained either way.
bool FinishOutput(std::chrono::steady_clock::time_point deadline);

// Ends the process with `status` once its output is written (FinishOutput),
// and `err_text` after it on standard error as it is, within kLineBound in all.
[[noreturn]] void exitWithStatus(int status, std::string_view err_text = {});

// The fatal exit. Writes `text` to standard error as it is (no newline added),
// after every log line queued before it and as the last thing there, and ends
// the process with status 1; text written to standard output before is kept. At
// most kLineBound passes in all. When standard error is the journal, each line
// of the text begins with the error priority.
[[noreturn]] void exitWithError(std::string_view text);

// The fatal exit for an exception that nothing can handle (only resource
// exhaustion throws: std::bad_alloc, or std::system_error when no thread can be
// started): exitWithError with `context` + ": " + the cause, where the cause of
// std::bad_alloc is "out of memory" and that of any other exception its what().
// For example "Cannot start the metrics loop: Resource temporarily unavailable".
// Builds the text without allocating memory.
[[noreturn]] void exitWithException(std::string_view context, const std::exception_ptr& error);

}  // namespace thrum::cmd

#endif  // THRUM_CMD_EXIT_H_
