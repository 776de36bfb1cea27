// Which heartbeat loop: the one place that says which loops there are and what
// each is called in log lines, status texts and thread names.
#ifndef THRUM_CMD_LOOP_H_
#define THRUM_CMD_LOOP_H_

namespace thrum::cmd {

enum class Loop { kMetrics, kProcesses };

// The loop's watch as log lines and status texts name it, and the name of its
// watch task's thread: "metrics watch", "process watch".
constexpr const char* WatchName(Loop loop) {
  return loop == Loop::kMetrics ? "metrics watch" : "process watch";
}

// The name of the loop's own thread, which turns matches into heartbeats:
// "metrics loop", "process loop". Thread names hold at most 15 bytes.
constexpr const char* LoopName(Loop loop) {
  return loop == Loop::kMetrics ? "metrics loop" : "process loop";
}

}  // namespace thrum::cmd

#endif  // THRUM_CMD_LOOP_H_
