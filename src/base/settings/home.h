// The home directory of the user running the process.
//
// Lookup order: the HOME variable when set and not empty; else the sixth field of
// `getent passwd <real uid>`; else the output of `sh -c "cd && pwd"`. The commands
// are found through PATH and run with bounded time and output (command_linux.h).
// A result is cached for the life of the object; a failure is not, so a later
// lookup tries again.
//
// Thread-safety: Lookup may be called from any thread; the cache is read under the
// shared side and written under the exclusive side of a reader-writer lock.
#ifndef THRUM_BASE_SETTINGS_HOME_H_
#define THRUM_BASE_SETTINGS_HOME_H_

#include <chrono>
#include <functional>
#include <shared_mutex>
#include <string>

#include "base/error.h"
#include "base/settings/registry.h"

namespace thrum::settings {

// A home directory lookup: HomeDir below, or a stand-in in tests.
using HomeLookup = std::function<Result<std::string>()>;

class HomeDirectory {
 public:
  struct Options {
    // Environment variables (HOME, PATH). Default: ProcessEnv.
    EnvLookup getenv;
    // The real user id given to getent. Default: getuid().
    long uid = -1;
    // The time bound of each command.
    std::chrono::milliseconds timeout{5000};
  };

  HomeDirectory();
  explicit HomeDirectory(Options options);

  // The home directory, or an error: the failure of `getent` ("exit status 2",
  // "exec: \"getent\": executable file not found in $PATH", ...), the failure of
  // `sh`, or "blank output when reading home directory".
  Result<std::string> Lookup();

 private:
  Result<std::string> LookupUncached() const;

  Options options_;
  std::shared_mutex mu_;
  std::string cache_;  // guarded by mu_; empty until a lookup succeeds
};

// The home directory lookup of the process (one cache per process).
Result<std::string> HomeDir();

}  // namespace thrum::settings

#endif  // THRUM_BASE_SETTINGS_HOME_H_
