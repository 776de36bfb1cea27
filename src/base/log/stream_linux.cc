#include "base/log/stream_linux.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <utility>

#include "base/file/file.h"

namespace thrum::log {
namespace {

// The writing thread's stack: it only writes, and formats the dropped lines'
// text. Small, so that the thread costs little of a limited address space.
constexpr size_t kThreadStack = 256 * 1024;

}  // namespace

struct Stream::State {
  explicit State(Options o) : options(std::move(o)) {}

  // REQUIRES: mu is held. Queues the dropped lines' text, if any are pending.
  void QueueDroppedText() {
    if (pending_dropped == 0) return;
    std::string text = options.dropped_text ? options.dropped_text(pending_dropped) : "";
    pending_dropped = 0;
    if (text.empty()) return;
    bytes += text.size();
    queue.push_back(std::move(text));
  }

  // REQUIRES: mu is held. Starts the writing thread unless it runs; false when
  // the system refuses it.
  bool EnsureThread(const std::shared_ptr<State>& self);

  // REQUIRES: mu is held. In a child made by fork() the writing thread is gone
  // and what was queued is the parent's to write: the child starts afresh.
  void ForgetParent() {
    if (!thread_running || thread_pid == getpid()) return;
    thread_running = false;
    queue.clear();
    bytes = 0;
  }

  // The writing thread's entry: `arg` is a new shared_ptr to the state.
  static void* Main(void* arg) {
    std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(arg));
    pthread_setname_np(pthread_self(), (*state)->options.thread_name.substr(0, 15).c_str());
    (*state)->Run();
    return nullptr;
  }

  // The writing thread's body.
  void Run() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      work.wait(lock, [this] { return !queue.empty() || closing; });
      if (queue.empty()) return;  // closing, and nothing left
      // The line stays queued (and counted) until it is written, so that a
      // drain waits for it and the bound covers it.
      const std::string& line = queue.front();
      lock.unlock();
      file::WriteAll(options.fd, line);  // a failure has nowhere to go
      lock.lock();
      bytes -= queue.front().size();
      queue.pop_front();
      if (queue.empty()) QueueDroppedText();
      if (queue.empty()) drained.notify_all();
    }
  }

  const Options options;
  std::mutex mu;
  std::condition_variable work;     // lines were queued, or the stream closes
  std::condition_variable drained;  // the queue became empty
  std::deque<std::string> queue;    // the front one is being written
  size_t bytes = 0;                 // the sizes of the queued lines
  std::uint64_t pending_dropped = 0;
  std::uint64_t total_dropped = 0;
  bool thread_running = false;
  pid_t thread_pid = 0;  // the process the thread runs in
  bool closing = false;
  std::mutex direct_mu;  // serialises the callers' own writes when there is no thread
};

bool Stream::State::EnsureThread(const std::shared_ptr<State>& self) {
  ForgetParent();
  if (thread_running) return true;
  auto* arg = new (std::nothrow) std::shared_ptr<State>(self);
  if (arg == nullptr) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete arg;
    return false;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kThreadStack);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, &State::Main, arg);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete arg;
    return false;
  }
  thread_running = true;
  thread_pid = getpid();
  return true;
}

Stream::Stream(Options options) : state_(std::make_shared<State>(std::move(options))) {}

Stream::~Stream() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->closing = true;
  state_->work.notify_all();
}

bool Stream::Write(std::string_view text) {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.ForgetParent();
    if (s.bytes != 0 && s.bytes + text.size() > s.options.max_bytes) {
      ++s.pending_dropped;
      ++s.total_dropped;
      return false;
    }
    if (s.EnsureThread(state_)) {
      s.QueueDroppedText();  // in the place of the lines lost before this one
      s.bytes += text.size();
      s.queue.emplace_back(text);
      s.work.notify_one();
      return true;
    }
  }
  // No thread: the queue is empty (a thread once started never ends while the
  // stream lives), and the caller writes the line itself.
  std::lock_guard<std::mutex> direct(s.direct_mu);
  file::WriteAll(s.options.fd, text);
  return true;
}

bool Stream::WriteLast(std::string_view text, Clock::time_point deadline) {
  State& s = *state_;
  {
    std::unique_lock<std::mutex> lock(s.mu);
    if (s.EnsureThread(state_)) {
      s.QueueDroppedText();
      s.bytes += text.size();
      s.queue.emplace_back(text);
      s.work.notify_one();
      return s.drained.wait_until(lock, deadline, [&s] { return s.queue.empty(); });
    }
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  std::unique_lock<std::mutex> direct(s.direct_mu, std::defer_lock);
  if (!direct.try_lock()) return false;
  return left.count() > 0 && file::WriteAllWithin(s.options.fd, text, left);
}

bool Stream::Drain(Clock::time_point deadline) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  s.ForgetParent();
  return s.drained.wait_until(lock, deadline, [&s] { return s.queue.empty(); });
}

std::uint64_t Stream::dropped() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->total_dropped;
}

Stream& StandardOutput() {
  static Stream* stream = new Stream({.fd = STDOUT_FILENO,
                                      .dropped_text =
                                          [](std::uint64_t n) {
                                            return "WARNING " + std::to_string(n) +
                                                   " lines were dropped: standard output could not "
                                                   "take them\n";
                                          },
                                      .thread_name = "stdout writer"});
  return *stream;
}

}  // namespace thrum::log
