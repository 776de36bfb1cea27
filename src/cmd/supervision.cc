#include "cmd/supervision.h"

#include <algorithm>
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
// How much later than its period a look may come on a busy machine before the
// time since the last look counts as an absence of the whole process.
constexpr std::chrono::seconds kLateLook{2};
// How long a run of failed notifications lasts after its last failure.
constexpr std::chrono::minutes kFailureRun{1};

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

void Absences::Add(Clock::time_point from, Clock::time_point to) {
  if (to <= from) return;
  if (spans_.size() == kMaxKept) spans_.pop_front();
  spans_.emplace_back(from, to);
}

Absences::Clock::duration Absences::Within(Clock::time_point since, Clock::time_point until) const {
  Clock::duration total{0};
  for (const auto& [from, to] : spans_) {
    const Clock::time_point begin = std::max(from, since);
    const Clock::time_point end = std::min(to, until);
    if (end > begin) total += end - begin;
  }
  return total;
}

void Absences::Forget(Clock::time_point now, Clock::duration bound) {
  // A step owed since before an absence has owed its next mark, at the least,
  // for the time present since that absence ended: once that is over the
  // bound, the absence changes no verdict.
  while (!spans_.empty()) {
    const Clock::time_point end = spans_.front().second;
    if ((now - end) - Within(end, now) <= bound) break;
    spans_.pop_front();
  }
}

LoopProgress::LoopProgress(Loop loop, sync::Progress::Now now)
    : loop_kind_(loop), task_(now), loop_(now) {}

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
  if (loop_kind_ == Loop::kMetrics) {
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

std::string LoopProgress::Stall(std::chrono::nanoseconds bound, Clock::time_point now,
                                const Absences& absent) const {
  for (const sync::Progress* p : {&task_, &loop_}) {
    const sync::Progress::State s = p->Read(now);
    if (s.overdue <= bound) continue;
    const Clock::duration overdue = s.overdue - absent.Within(now - s.overdue, now);
    if (overdue <= bound) continue;
    return std::string("The ") + name() + " made no progress for " +
           start::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(overdue)) + " (" +
           s.step + ")";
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
  const Clock::time_point now = config_.now();
  if (!err) {
    if (last_failure_ && now - *last_failure_ >= kFailureRun) last_failure_.reset();
    return;
  }
  // A manager that stopped listening, or reads now and then, is reported once
  // per run of failures, not every second.
  if (!last_failure_) config_.logger->entry().Warn(err);
  last_failure_ = now;
}

void Supervisor::NoteAbsence(Clock::time_point now) {
  if (last_look_ && now - *last_look_ > period() + kLateLook) absences_.Add(*last_look_, now);
  last_look_ = now;
  absences_.Forget(now, config_.stall_bound);
}

std::string Supervisor::Look() {
  const Clock::time_point now = config_.now();
  NoteAbsence(now);
  std::string stall;
  for (const LoopProgress* loop : config_.loops) {
    stall = loop->Stall(config_.stall_bound, now, absences_);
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
