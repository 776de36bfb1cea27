#include "cmd/supervision.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace thrum::cmd {
namespace {

using Clock = sync::Progress::Clock;

// The notification interval's share of a watchdog interval: the manager's
// documentation asks for a keep-alive at half of it.
constexpr int kPingsPerInterval = 2;
// The longest wait between two looks, and the least time between two status texts.
constexpr std::chrono::seconds kLookPeriod{1};

// "13:05:12" in local time.
std::string ClockTime(std::int64_t when) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  char text[16];
  if (localtime_r(&t, &tm) == nullptr || std::strftime(text, sizeof text, "%H:%M:%S", &tm) == 0) {
    return "?";
  }
  return text;
}

std::string Count(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

LoopProgress::LoopProgress(Kind kind, sync::Progress::Now now)
    : kind_(kind), task_(now), loop_(now) {}

const char* LoopProgress::name() const {
  return kind_ == Kind::kMetrics ? "metrics watch" : "process watch";
}

void LoopProgress::Checked(std::size_t matches, std::time_t when) {
  last_matches_.store(static_cast<std::int64_t>(matches), std::memory_order_relaxed);
  checked_at_.store(when, std::memory_order_relaxed);
  checks_.fetch_add(1, std::memory_order_release);
}

void LoopProgress::Beat(bool sent, std::time_t when) {
  if (sent) {
    last_sent_at_.store(when, std::memory_order_relaxed);
    sent_.fetch_add(1, std::memory_order_release);
  } else {
    failed_.fetch_add(1, std::memory_order_release);
  }
}

void LoopProgress::CheckFailed() { check_errors_.fetch_add(1, std::memory_order_relaxed); }

LoopProgress::Counts LoopProgress::counts() const {
  Counts c;
  c.checks = checks_.load(std::memory_order_acquire);
  c.last_matches = last_matches_.load(std::memory_order_relaxed);
  c.check_errors = check_errors_.load(std::memory_order_relaxed);
  c.sent = sent_.load(std::memory_order_acquire);
  c.failed = failed_.load(std::memory_order_acquire);
  c.last_sent_at = last_sent_at_.load(std::memory_order_relaxed);
  return c;
}

void LoopProgress::Started() {
  started_.store(true);
  started_.notify_all();
}

void LoopProgress::WaitStarted() const { started_.wait(false); }

std::string LoopProgress::Status() const {
  std::string text = std::string(name()) + ": ";
  if (checks_.load(std::memory_order_acquire) == 0) return text + "starting";
  const std::int64_t matches = last_matches_.load(std::memory_order_relaxed);
  if (kind_ == Kind::kMetrics) {
    text += matches > 0 ? "above thresholds" : "below thresholds";
  } else {
    text += matches > 0 ? Count(matches, "match", "matches") : "no match";
  }
  text += " at " + ClockTime(checked_at_.load(std::memory_order_relaxed));
  const std::int64_t sent = sent_.load(std::memory_order_acquire);
  const std::int64_t failed = failed_.load(std::memory_order_acquire);
  if (sent + failed == 0) return text;
  text += ", " + Count(sent, "heartbeat", "heartbeats") + " sent, " + std::to_string(failed) +
          " failed";
  if (sent > 0) text += "; last heartbeat " + ClockTime(last_sent_at_.load());
  return text;
}

std::string LoopProgress::Stall(std::chrono::nanoseconds bound) const {
  for (const sync::Progress* p : {&task_, &loop_}) {
    const sync::Progress::State s = p->Read();
    if (s.overdue <= bound) continue;
    return std::string("The ") + name() + " made no progress for " +
           start::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(s.overdue)) +
           " (" + s.step + ")";
  }
  return {};
}

Supervisor::Supervisor(SupervisorConfig config) : config_(std::move(config)) {}

std::chrono::nanoseconds Supervisor::period() const {
  std::chrono::nanoseconds period = kLookPeriod;
  if (config_.watchdog) {
    // Two looks per keep-alive: a late look still pings well within the interval.
    period =
        std::min(period, std::chrono::nanoseconds(*config_.watchdog) / (2 * kPingsPerInterval));
  }
  return period;
}

std::string Supervisor::Status() const {
  std::string text;
  for (const LoopProgress* loop : config_.loops) {
    if (!text.empty()) text += "; ";
    text += loop->Status();
  }
  return text;
}

void Supervisor::Send(const std::string& state) {
  const Error err = config_.notifier->Send(state);
  // A manager that stopped listening is reported once, not every second.
  if (err && !send_failed_) config_.logger->entry().Warn(err);
  send_failed_ = static_cast<bool>(err);
}

std::string Supervisor::Look() {
  const Clock::time_point now = config_.now();
  std::string stall;
  for (const LoopProgress* loop : config_.loops) {
    stall = loop->Stall(config_.stall_bound);
    if (!stall.empty()) break;
  }
  if (!stall.empty()) {
    if (!wedged_since_) {
      wedged_since_ = now;
      Send(notify::Field("STATUS", stall));
    }
    // Under a watchdog the manager acts first: it gets one interval beyond the
    // last keep-alive, which was sent before the loop was found wedged.
    if (config_.watchdog && now - *wedged_since_ < *config_.watchdog) return {};
    return stall + "; exiting so that it can be restarted\n";
  }
  wedged_since_.reset();  // the step ended after all
  if (!config_.notifier->enabled()) return {};
  if (config_.watchdog &&
      (!last_ping_ || now - *last_ping_ >= *config_.watchdog / kPingsPerInterval)) {
    Send("WATCHDOG=1");
    last_ping_ = now;
  }
  if (last_status_at_ && now - *last_status_at_ < kLookPeriod) return {};
  std::string status = Status();
  if (status != last_status_) {
    Send(notify::Field("STATUS", status));
    last_status_ = std::move(status);
    last_status_at_ = now;
  }
  return {};
}

const notify::Notifier& ServiceManager() {
  static const notify::Notifier* const manager = [] {
    Result<notify::Notifier> opened = notify::Notifier::Open(std::getenv("NOTIFY_SOCKET"));
    if (opened.err) log::Default().entry().Warn(opened.err);
    return new notify::Notifier(std::move(opened.value));
  }();
  return *manager;
}

}  // namespace thrum::cmd
