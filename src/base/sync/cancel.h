// A cancellation token that tasks poll without blocking.
//
// A default token is never done unless Cancel() is called; the agent hands its
// watchers one that nobody cancels. Thread-safety: any thread may call either
// operation.
#ifndef THRUM_BASE_SYNC_CANCEL_H_
#define THRUM_BASE_SYNC_CANCEL_H_

#include <atomic>

namespace thrum::sync {

class CancelToken {
 public:
  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  void Cancel() { done_.store(true, std::memory_order_release); }
  bool done() const { return done_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> done_{false};
};

}  // namespace thrum::sync

#endif  // THRUM_BASE_SYNC_CANCEL_H_
