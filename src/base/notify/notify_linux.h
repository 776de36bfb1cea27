// Notifications to the service manager that started the process.
//
// A service manager that wants to hear from its service names a datagram socket
// in NOTIFY_SOCKET: an absolute path, or an abstract name written with a leading
// "@". A notification is one datagram of newline-separated "KEY=value" fields
// ("READY=1", "STATUS=...", "WATCHDOG=1"). The manager may also ask for a
// keep-alive within an interval (WATCHDOG_USEC, for the process WATCHDOG_PID
// when that is set).
//
// Nothing is sent where no manager asked: a notifier made from an unset
// variable is disabled and its sends do nothing. A send never blocks, so a
// manager that stops reading cannot hold the sender.
//
// Thread-safety: a Notifier is not changed after it is made; Send may be called
// from any thread.
#ifndef THRUM_BASE_NOTIFY_NOTIFY_LINUX_H_
#define THRUM_BASE_NOTIFY_NOTIFY_LINUX_H_

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace thrum::notify {

class Notifier {
 public:
  // Disabled: sends nothing.
  Notifier() = default;
  ~Notifier();
  Notifier(Notifier&& other) noexcept;
  Notifier& operator=(Notifier&& other) noexcept;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // A notifier to the socket that `address` (NOTIFY_SOCKET's value, null when
  // unset) names. Unset or empty gives a disabled notifier and no error. An
  // address that names no Unix socket (relative, too long, another kind) or a
  // socket that cannot be made gives a disabled notifier and the reason, e.g.
  // "NOTIFY_SOCKET: not an absolute path or abstract name: vsock:2:9".
  static Result<Notifier> Open(const char* address);

  bool enabled() const { return fd_ >= 0; }

  // Sends `state`, one or more "KEY=value" lines, in one datagram. Does nothing
  // when disabled. Never blocks: a full socket is an error. The error names the
  // first field, e.g. "Cannot notify READY=1: connection refused".
  Error Send(std::string_view state) const;

 private:
  int fd_ = -1;
  sockaddr_un addr_{};
  socklen_t addr_len_ = 0;
};

// "KEY=value" with every control character of `value` (a newline above all)
// made a blank, so that text from outside cannot add a field of its own.
std::string Field(std::string_view key, std::string_view value);

// The shortest and longest keep-alive intervals a notifier takes. Below the
// floor the keep-alives would cost real CPU time (a manager that asks for one
// every microsecond gets thousands a second); above the ceiling the interval no
// longer fits the clock's arithmetic, and the watchdog would never fire anyway.
inline constexpr std::chrono::microseconds kMinWatchdog = std::chrono::seconds(1);
inline constexpr std::chrono::microseconds kMaxWatchdog = std::chrono::hours(24 * 366);

// The keep-alive interval the manager asks of process `self`: WATCHDOG_USEC's
// value (`usec`, microseconds, a decimal integer from kMinWatchdog to
// kMaxWatchdog), unless WATCHDOG_PID (`pid`) is set and names another process.
// Nothing when unset or meant for another process. A malformed or out-of-range
// value gives nothing and an error, e.g. "WATCHDOG_USEC: not an interval from
// 1s to 8784h: 100; sending no keep-alives"; a WATCHDOG_PID that names no
// process ("x") gives nothing and no error, as for another process.
Result<std::optional<std::chrono::microseconds>> WatchdogInterval(const char* usec, const char* pid,
                                                                  pid_t self);

}  // namespace thrum::notify

#endif  // THRUM_BASE_NOTIFY_NOTIFY_LINUX_H_
