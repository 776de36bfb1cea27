#include "base/notify/notify_linux.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "base/file/file.h"

namespace thrum::notify {
namespace {

// The value's decimal digits as a positive number; nothing for any other text.
template <typename T>
std::optional<T> Positive(const char* text) {
  if (text == nullptr) return std::nullopt;
  const char* end = text + std::strlen(text);
  T value{};
  const auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end || ptr == text || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

Notifier::~Notifier() {
  if (fd_ >= 0) ::close(fd_);
}

Notifier::Notifier(Notifier&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), addr_(other.addr_), addr_len_(other.addr_len_) {}

Notifier& Notifier::operator=(Notifier&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    addr_ = other.addr_;
    addr_len_ = other.addr_len_;
  }
  return *this;
}

Result<Notifier> Notifier::Open(const char* address) {
  Result<Notifier> r;
  if (address == nullptr || *address == '\0') return r;
  const std::string_view name(address);
  if (name[0] != '/' && name[0] != '@') {
    r.err =
        Error::New("NOTIFY_SOCKET: not an absolute path or abstract name: " + std::string(name));
    return r;
  }
  Notifier& n = r.value;
  // A path needs its terminating zero inside sun_path; an abstract name has
  // none and is told by its leading zero byte.
  const bool abstract = name[0] == '@';
  if (name.size() + (abstract ? 0 : 1) > sizeof n.addr_.sun_path) {
    r.err = Error::New("NOTIFY_SOCKET: name too long: " + std::string(name));
    return r;
  }
  n.addr_.sun_family = AF_UNIX;
  std::memcpy(n.addr_.sun_path, name.data(), name.size());
  if (abstract) n.addr_.sun_path[0] = '\0';
  n.addr_len_ =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
  // Close-on-exec: a process the agent runs must not speak for it; a re-exec of
  // the agent opens its own.
  n.fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (n.fd_ < 0) r.err = Error::New("NOTIFY_SOCKET: socket: " + file::ErrnoText(errno));
  return r;
}

Error Notifier::Send(std::string_view state) const {
  if (fd_ < 0) return {};
  ssize_t sent;
  do {
    sent = ::sendto(fd_, state.data(), state.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&addr_), addr_len_);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) return {};
  const int err = errno;
  return Error::New("Cannot notify " + std::string(state.substr(0, state.find('\n'))) + ": " +
                    file::ErrnoText(err));
}

std::string Field(std::string_view key, std::string_view value) {
  std::string field(key);
  field += '=';
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    field += u < 0x20 || u == 0x7f ? ' ' : c;
  }
  return field;
}

Result<std::optional<std::chrono::microseconds>> WatchdogInterval(const char* usec, const char* pid,
                                                                  pid_t self) {
  Result<std::optional<std::chrono::microseconds>> r;
  if (pid != nullptr && *pid != '\0') {
    const std::optional<pid_t> target = Positive<pid_t>(pid);
    if (!target || *target != self) return r;
  }
  if (usec == nullptr || *usec == '\0') return r;
  const std::optional<long long> us = Positive<long long>(usec);
  if (!us || *us < kMinWatchdog.count() || *us > kMaxWatchdog.count()) {
    r.err = Error::New(
        std::string("WATCHDOG_USEC: not an interval from 1s to ") +
        std::to_string(std::chrono::duration_cast<std::chrono::hours>(kMaxWatchdog).count()) +
        "h: " + usec + "; sending no keep-alives");
    return r;
  }
  r.value = std::chrono::microseconds(*us);
  return r;
}

}  // namespace thrum::notify
