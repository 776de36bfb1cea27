// A child process for end-to-end tests: started with a given program, argument
// vector, environment and working directory, its standard output and standard
// error captured, and stopped by its pid.
//
// Every wait is bounded. The child is killed if the test process dies (parent
// death signal), so a crashed test leaves no agent running.
//
// Thread-safety: the output accessors and waits may be called from any thread;
// Release, WaitExit and Stop from one thread at a time.
#ifndef THRUM_TESTS_E2E_CHILD_PROCESS_H_
#define THRUM_TESTS_E2E_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace thrum::e2e {

struct ChildOptions {
  std::string program;            // path of the executable
  std::vector<std::string> argv;  // argv[0] included; it need not name the program
  std::vector<std::string> env;   // the whole environment, "NAME=value" each
  std::string cwd;                // working directory; empty keeps the test's own
  // Fork, but hold the child before exec until Release(): its pid is known (and
  // lower than that of anything started meanwhile) before it runs.
  bool held = false;
  // Descriptors closed in the child just before it executes the program, such as
  // 0, 1 and 2 for a child started without standard descriptors.
  std::vector<int> closed_fds{};
  // Descriptors the child gets as its standard output and error in place of the
  // captured pipes (a pipe nobody reads, say); -1 captures. The caller keeps them.
  int stdout_fd = -1;
  int stderr_fd = -1;
};

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the child. Unless held, returns once the program has been executed
  // (a failed exec or chdir is returned as an error).
  static Result<std::unique_ptr<ChildProcess>> Start(const ChildOptions& options);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // Stop()

  pid_t pid() const { return pid_; }

  // Lets a held child execute its program and waits until it has.
  Error Release();

  std::string Stdout() const;
  std::string Stderr() const;

  // Waits until `done(stdout, stderr)` holds. False after `timeout`, or as soon as
  // the child has closed both streams without it holding.
  bool WaitForOutput(const std::function<bool(const std::string&, const std::string&)>& done,
                     std::chrono::milliseconds timeout) const;

  // Waits for the child to end by itself and reaps it. Its exit status (128 +
  // the signal number for a child ended by a signal), or nullopt if it still runs
  // after `timeout`.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);

  // Ends the child (SIGTERM, then SIGKILL after 5 s), reaps it, and collects the
  // rest of its output. Its status as in WaitExit. Does nothing a second time.
  int Stop();

 private:
  ChildProcess() = default;
  void Drain();
  void FinishOutput();

  pid_t pid_ = -1;
  std::optional<int> status_;
  int gate_fd_ = -1;           // held child: write a byte to let it exec
  int exec_fd_ = -1;           // reports a failed exec; reaches end of input on success
  int out_fd_ = -1;            // the child's stdout, read by reader_
  int err_fd_ = -1;            // the child's stderr, read by reader_
  int wake_fd_[2] = {-1, -1};  // stops reader_ if a grandchild keeps the pipes open
  std::thread reader_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::string out_;
  std::string err_;
  bool closed_ = false;  // both streams at their end
};

}  // namespace thrum::e2e

#endif  // THRUM_TESTS_E2E_CHILD_PROCESS_H_
