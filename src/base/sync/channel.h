// Unbuffered hand-off channels and a wait over two of them.
//
// Channel<T> is a rendezvous: Send() returns only after a receiver has taken the
// value. Close() marks the end of the stream; receivers then get std::nullopt,
// which they can tell from any value. Only the sending side closes, after its last
// Send() has returned; sending on a closed channel returns false and hands nothing
// over.
//
// ReceiveEither() waits on two channels at once. When both can deliver, the choice
// between them is random, so neither has priority. DrainBoth() serves two channels
// that way until both are closed.
//
// Thread-safety: every operation may be called from any thread.
#ifndef THRUM_BASE_SYNC_CHANNEL_H_
#define THRUM_BASE_SYNC_CHANNEL_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <variant>
#include <vector>

namespace thrum::sync {

namespace internal {

// Wakes a receiver that waits on several channels at once.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool signalled = false;

  void Signal() {
    std::lock_guard<std::mutex> lock(mu);
    signalled = true;
    cv.notify_one();
  }
};

}  // namespace internal

template <typename T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Hands v to a receiver and returns true once it was taken. Returns false at once
  // if the channel is closed.
  bool Send(T v) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !slot_.has_value() || closed_; });
    if (closed_) return false;
    slot_.emplace(std::move(v));
    const std::uint64_t mine = ++offered_;
    cv_.notify_all();
    NotifyWaitersLocked();
    cv_.wait(lock, [&] { return taken_ >= mine; });
    return true;
  }

  // Blocks until a value arrives (returned) or the channel is closed (nullopt).
  std::optional<T> Receive() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return slot_.has_value() || closed_; });
    return TakeLocked();
  }

  // Marks the end of the stream and wakes every receiver. Idempotent.
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
    NotifyWaitersLocked();
  }

 private:
  template <typename A, typename B>
  friend std::variant<std::optional<A>, std::optional<B>> ReceiveEither(Channel<A>&, Channel<B>&);

  enum class Poll { kEmpty, kValue, kClosed };

  // Takes the offered value, or reports closed; requires a value or closed.
  std::optional<T> TakeLocked() {
    if (!slot_.has_value()) return std::nullopt;
    std::optional<T> v = std::move(slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return v;
  }

  // Non-blocking receive for the two-channel wait.
  Poll TryReceive(std::optional<T>* out) {
    std::lock_guard<std::mutex> lock(mu_);
    if (slot_.has_value()) {
      *out = TakeLocked();
      return Poll::kValue;
    }
    return closed_ ? Poll::kClosed : Poll::kEmpty;
  }

  void AddWaiter(internal::Waiter* w) {
    std::lock_guard<std::mutex> lock(mu_);
    waiters_.push_back(w);
  }

  void RemoveWaiter(internal::Waiter* w) {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(waiters_, w);
  }

  void NotifyWaitersLocked() {
    for (internal::Waiter* w : waiters_) w->Signal();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> slot_;
  std::uint64_t offered_ = 0;
  std::uint64_t taken_ = 0;
  bool closed_ = false;
  std::vector<internal::Waiter*> waiters_;
};

// Waits until either channel delivers a value or is closed. The result's index
// tells which channel delivered (0 for a, 1 for b); its optional is empty when that
// channel is closed. A closed channel is always ready, so a caller that has seen a
// channel closed should stop waiting on it (use Receive() on the other one).
template <typename A, typename B>
std::variant<std::optional<A>, std::optional<B>> ReceiveEither(Channel<A>& a, Channel<B>& b) {
  using Out = std::variant<std::optional<A>, std::optional<B>>;
  thread_local std::minstd_rand rng{std::random_device{}()};
  internal::Waiter waiter;
  a.AddWaiter(&waiter);
  b.AddWaiter(&waiter);
  std::optional<Out> out;
  while (!out) {
    {
      std::lock_guard<std::mutex> lock(waiter.mu);
      waiter.signalled = false;
    }
    const bool a_first = (rng() & 1) != 0;
    for (int i = 0; i < 2 && !out; ++i) {
      if ((i == 0) == a_first) {
        std::optional<A> v;
        if (a.TryReceive(&v) != Channel<A>::Poll::kEmpty)
          out.emplace(std::in_place_index<0>, std::move(v));
      } else {
        std::optional<B> v;
        if (b.TryReceive(&v) != Channel<B>::Poll::kEmpty)
          out.emplace(std::in_place_index<1>, std::move(v));
      }
    }
    if (!out) {
      std::unique_lock<std::mutex> lock(waiter.mu);
      waiter.cv.wait(lock, [&] { return waiter.signalled; });
    }
  }
  a.RemoveWaiter(&waiter);
  b.RemoveWaiter(&waiter);
  return std::move(*out);
}

// Receives from both channels until both are closed, neither before the other:
// each value of a goes to on_a, each of b to on_b, and on_wait() runs before each
// wait for the next value or close. Once one channel is closed, only the other is
// waited on.
template <typename A, typename B, typename OnA, typename OnB, typename OnWait>
void DrainBoth(Channel<A>& a, Channel<B>& b, OnA&& on_a, OnB&& on_b, OnWait&& on_wait) {
  bool a_open = true;
  bool b_open = true;
  auto take = [](auto& v, auto& on_value, bool& open) {
    if (v) {
      on_value(*v);
    } else {
      open = false;
    }
  };
  while (a_open || b_open) {
    on_wait();
    if (a_open && b_open) {
      auto got = ReceiveEither(a, b);
      if (got.index() == 0) {
        take(std::get<0>(got), on_a, a_open);
      } else {
        take(std::get<1>(got), on_b, b_open);
      }
    } else if (a_open) {
      std::optional<A> v = a.Receive();
      take(v, on_a, a_open);
    } else {
      std::optional<B> v = b.Receive();
      take(v, on_b, b_open);
    }
  }
}

template <typename A, typename B, typename OnA, typename OnB>
void DrainBoth(Channel<A>& a, Channel<B>& b, OnA&& on_a, OnB&& on_b) {
  DrainBoth(a, b, on_a, on_b, [] {});
}

}  // namespace thrum::sync

#endif  // THRUM_BASE_SYNC_CHANNEL_H_
