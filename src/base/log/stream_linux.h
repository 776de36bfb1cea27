// An output stream that never holds the thread that writes to it.
//
// A line given to Write() joins a small bounded queue and the caller goes on at
// once; a thread of the stream's own writes the queue to the descriptor in order.
// When the descriptor cannot take lines for a while (a full pipe nobody reads, a
// stalled journal), the queue fills and further lines are dropped and counted.
// Once there is room again, a line made by the owner's `dropped_text` (say, "12
// lines were dropped") takes the place of the lost ones, so a reader sees where
// the gap is and how large it was.
//
// Why a thread, and not a non-blocking descriptor: O_NONBLOCK belongs to the
// open file description, which the process shares with whoever else holds the
// same pipe or socket (the shell, the service manager, a parent that reads both
// streams); setting it would change their writes too. A poll() before a blocking
// write does not help either: poll finds room for one page, a long line needs
// more and blocks. The writing thread may block for as long as the descriptor
// does; nothing else waits for it, except an end of the process that asks for
// the queue to be drained within a bound (Drain, WriteLast).
//
// Should the system refuse the thread (a limit on processes), the line is
// written by the caller, as a plain blocking write: the agent cannot run its
// loops then anyway, and a fatal text must still come out. The thread is tried
// again at the next line. In a child made by fork() the stream starts afresh,
// with a thread of its own; what the parent had queued is the parent's.
//
// Thread-safety: everything may be called from any thread.
#ifndef THRUM_BASE_LOG_STREAM_LINUX_H_
#define THRUM_BASE_LOG_STREAM_LINUX_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace thrum::log {

class Stream {
 public:
  using Clock = std::chrono::steady_clock;

  // The default bound of the queue: a few hundred ordinary lines, or a few very
  // long ones (a heartbeat's line names a matching command line, up to megabytes).
  static constexpr size_t kDefaultMaxBytes = 256 * 1024;

  struct Options {
    // The descriptor written to. The stream neither owns nor closes it.
    int fd = -1;
    // Queued bytes beyond which a line is dropped. A line is always taken into
    // an empty queue, however long it is.
    size_t max_bytes = kDefaultMaxBytes;
    // The text written in the place of `n` dropped lines, newline included; empty
    // writes nothing there. Called with the stream's lock held: it must not use
    // the stream.
    std::function<std::string(std::uint64_t n)> dropped_text;
    // The writing thread's name as ps and /proc show it (at most 15 bytes); it
    // would otherwise take the name of whichever thread wrote first.
    std::string thread_name = "stream writer";
  };

  explicit Stream(Options options);
  // Lines still queued are written by the thread if it can; nobody waits for it.
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Queues `text` (whole lines) to be written after everything queued before it,
  // and returns at once. False when it was dropped because the queue was full.
  bool Write(std::string_view text);

  // Queues `text` whatever the bound, as the last words of a process, and waits
  // until it and everything queued before it are written, at most until
  // `deadline`. True when they were.
  bool WriteLast(std::string_view text, Clock::time_point deadline);

  // Waits until everything queued has been written, at most until `deadline`.
  // True when it was.
  bool Drain(Clock::time_point deadline);

  // The number of lines dropped since the stream was made.
  std::uint64_t dropped() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Standard error as a Stream, made on first use and never destroyed: the sink of
// every logger made without one of its own (log.h), so that their lines keep
// their order and one drain covers them all. Dropped lines are told by a
// warning log line "Log lines were dropped: standard error could not take
// them" with their number in the field "dropped". Defined in log.cc.
Stream& StandardError();

// Standard output as a Stream, made on first use and never destroyed: for the
// lines the agent prints there while it runs. Dropped lines are told by a line
// "WARNING <n> lines were dropped: standard output could not take them".
Stream& StandardOutput();

}  // namespace thrum::log

#endif  // THRUM_BASE_LOG_STREAM_LINUX_H_
