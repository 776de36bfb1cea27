/*
 * Looks up the home directory from HOME, then from getent's passwd entry for the uid, then from a
 * shell's cd, and caches the first success in the HomeDirectory object. Lookup checks the cache
 * under a shared lock and stores into it under an exclusive one; the commands run with no lock
 * held.
 */
#include <unistd.h>

#include <mutex>
#include <vector>

#include "base/settings/command_linux.h"
#include "base/settings/home.h"
#include "base/strings/strings.h"

namespace thrum::settings {
namespace {

// Splits at ":" into at most `n` fields; the last field keeps the rest.
std::vector<std::string> SplitN(const std::string& s, size_t n) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Each pass adds one field and the final push adds the rest, so "a:b:c" with n=2 gives "a" and
  // "b:c".
  while (fields.size() + 1 < n) {
    size_t colon = s.find(':', start);
    if (colon == std::string::npos) break;
    fields.push_back(s.substr(start, colon - start));
    start = colon + 1;
  }
  fields.push_back(s.substr(start));
  return fields;
}

}  // namespace

HomeDirectory::HomeDirectory() : HomeDirectory(Options{}) {}

HomeDirectory::HomeDirectory(Options options) : options_(std::move(options)) {
  // A default-made Options falls back to the process environment and the real uid.
  if (!options_.getenv) options_.getenv = ProcessEnv;
  if (options_.uid < 0) options_.uid = static_cast<long>(::getuid());
}

Result<std::string> HomeDirectory::Lookup() {
  {
    std::shared_lock lock(mu_);
    if (!cache_.empty()) return {cache_, Error()};
  }
  // Without the lock, two threads that both miss the cache may each run the lookup; whichever
  // stores last sets cache_.
  Result<std::string> result = LookupUncached();
  if (!result.err) {
    std::unique_lock lock(mu_);
    cache_ = result.value;
  }
  return result;
}

Result<std::string> HomeDirectory::LookupUncached() const {
  std::optional<std::string> home = options_.getenv("HOME");
  // An empty HOME counts as unset and goes on to getent.
  if (home && !home->empty()) return {*home, Error()};

  CommandOptions command;
  command.path = options_.getenv("PATH");
  command.timeout = options_.timeout;
  Result<std::string> passwd =
      RunCommand({"getent", "passwd", std::to_string(options_.uid)}, command);
  // A getent failure is returned as is; sh is tried only when the entry has fewer than six fields.
  if (passwd.err) return passwd;
  // name:password:uid:gid:gecos:home:shell
  std::vector<std::string> fields = SplitN(std::string(strings::TrimSpace(passwd.value)), 7);
  if (fields.size() > 5) return {fields[5], Error()};

  Result<std::string> shell = RunCommand({"sh", "-c", "cd && pwd"}, command);
  if (shell.err) return shell;
  std::string dir(strings::TrimSpace(shell.value));
  if (dir.empty()) return {"", Error::New("blank output when reading home directory")};
  return {dir, Error()};
}

Result<std::string> HomeDir() {
  // A function-local static is initialized once, even with concurrent first calls.
  static HomeDirectory home;
  return home.Lookup();
}

}  // namespace thrum::settings
