/*
 * Implements the environment fixtures. ScopedEnv saves each variable's prior value, or its
 * absence, before changing it, and replays the saved values on destruction. TempDir makes a unique
 * directory with mkdtemp and removes it recursively, ignoring any error. DatagramSink binds a Unix
 * datagram socket and reads it without blocking; Wait polls before reading, and Drain reads until
 * nothing is left.
 */
#include "testing/test_env.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace thrum::testutil {
namespace {

void SetOrUnset(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(
    std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars) {
  for (const auto& [name, value] : vars) Set(name, value);
}

ScopedEnv::~ScopedEnv() {
  // Newest first, so a variable set twice ends as it was before the first.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) SetOrUnset(it->first, it->second);
}

void ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  SetOrUnset(name, value);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the trailing XXXXXX in place,
  // which is why pattern.data() is passed; pattern then holds the final path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/thrum-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory from " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

DatagramSink::DatagramSink(const std::string& name) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // If socket fails, or the name is empty or not shorter than sun_path, the sink stays unbound and
  // bound() reports false.
  if (fd_ < 0 || name.empty() || name.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, name.data(), name.size());
  // A leading '@' becomes a NUL byte, which selects the Linux abstract namespace. The length below
  // counts exactly the name's bytes, with no terminator.
  if (name[0] == '@') addr.sun_path[0] = '\0';
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
}

DatagramSink::~DatagramSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::string DatagramSink::Next() {
  char buf[4096];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  // Any recv failure, including EAGAIN when nothing waits, yields the sentinel. A datagram longer
  // than 4096 bytes is truncated to the buffer.
  return n < 0 ? "(none)" : std::string(buf, static_cast<size_t>(n));
}

std::optional<std::string> DatagramSink::Wait(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  // poll returns 1 only when the single descriptor is ready. Both a timeout (0) and an error (-1)
  // give nothing.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  std::string d = Next();
  if (d == "(none)") return std::nullopt;
  return d;
}

std::vector<std::string> DatagramSink::Drain() {
  std::vector<std::string> all;
  for (std::string d = Next(); d != "(none)"; d = Next()) all.push_back(std::move(d));
  return all;
}

}  // namespace thrum::testutil
