// Small test fixtures for the process environment, temporary files and a
// service manager's notification socket.
//
// Thread-safety: ScopedEnv changes the process environment; make and destroy it
// only while no other thread reads the environment.
#ifndef THRUM_TESTING_TEST_ENV_H_
#define THRUM_TESTING_TEST_ENV_H_

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace thrum::testutil {

// Sets (a value) or unsets (std::nullopt) environment variables for its lifetime,
// and restores what was there before when destroyed.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  void Set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A new, empty directory under $TMPDIR (or /tmp), removed with its contents when
// destroyed.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A bound Unix datagram socket standing in for a service manager that listens
// for notifications.
class DatagramSink {
 public:
  // Bound to `name`: a path, or "@..." for an abstract name.
  explicit DatagramSink(const std::string& name);
  DatagramSink(const DatagramSink&) = delete;
  DatagramSink& operator=(const DatagramSink&) = delete;
  ~DatagramSink();

  bool bound() const { return bound_; }

  // The next datagram waiting, or "(none)" when none waits.
  std::string Next();
  // The next datagram, waiting for one at most `timeout`; nothing after it.
  std::optional<std::string> Wait(std::chrono::milliseconds timeout);
  // Every datagram waiting, in order.
  std::vector<std::string> Drain();

 private:
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace thrum::testutil

#endif  // THRUM_TESTING_TEST_ENV_H_
