// A counter of running tasks that one thread can wait on until it drops to zero.
// Thread-safety: every operation may be called from any thread.
#ifndef THRUM_BASE_SYNC_WAIT_GROUP_H_
#define THRUM_BASE_SYNC_WAIT_GROUP_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace thrum::sync {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Adds n (may be negative) to the counter; call before starting the task.
  void Add(int n) {
    std::lock_guard<std::mutex> lock(mu_);
    count_ += n;
    if (count_ <= 0) cv_.notify_all();
  }
  void Done() { Add(-1); }

  // Blocks until the counter is zero.
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return count_ <= 0; });
  }

  // Blocks until the counter is zero or `timeout` has passed; true when zero.
  bool WaitFor(std::chrono::nanoseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace thrum::sync

#endif  // THRUM_BASE_SYNC_WAIT_GROUP_H_
