#include "check/blind_spots.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file/file.h"
#include "processwatcher/blind_spots_linux.h"
#include "processwatcher/process_fetcher_linux.h"

namespace thrum::check {
namespace {

constexpr char kRunAsAgent[] =
    "; the agent needs to read it: make it readable to the agent's user, and run "
    "thrum-check as that user (sudo -u thrum thrum-check) to see what the agent sees";

bool Denied(const std::string& text) { return text.find("permission denied") != std::string::npos; }

// The system's reason for a failed open of `path`, or "" when it can be read.
std::string OpenFailure(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  if (fd >= 0) {
    ::close(fd);
    return "";
  }
  return file::ErrnoText(errno);
}

}  // namespace

std::vector<std::string> FindUnreadable(const settings::Registry& registry,
                                        const Options& options) {
  std::vector<std::string> warnings;
  for (const auto& read : registry.read_attempts()) {
    if (read.err && Denied(read.err.message()))
      warnings.push_back(read.err.message() + kRunAsAgent);
  }
  for (const char* file : {"meminfo", "stat"}) {
    const std::string path = options.proc_root + "/" + file;
    const std::string reason = OpenFailure(path, false);
    if (!reason.empty()) warnings.push_back("cannot read " + path + ": " + reason + kRunAsAgent);
  }
  const std::string root =
      processwatcher::ProcessRoot(options.getenv(processwatcher::kHostProcVariable));
  const std::string reason = OpenFailure(root, true);
  if (!reason.empty()) {
    warnings.push_back("cannot list the process table " + root + ": " + reason + kRunAsAgent);
  }
  // hidepid and a process table of another PID namespace: the watcher's own checks.
  for (std::string& w : processwatcher::FindBlindSpots(root)) warnings.push_back(std::move(w));
  return warnings;
}

void AddProcessWarnings(const Conditions& conditions, std::vector<std::string>* warnings) {
  if (Denied(conditions.process_error)) {
    warnings->push_back("some processes' files under " + conditions.process_root +
                        " could not be read (permission denied); the agent, if it runs as this "
                        "user, cannot match them either");
  }
}

}  // namespace thrum::check
