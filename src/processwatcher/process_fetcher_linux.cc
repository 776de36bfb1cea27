/*
 * Lists the process table under a root directory. Fetch() takes the lock, works out and cleans the
 * root, and opens it once. ListPids() then fills pids_ with the live ids in ascending order, and
 * ReadProcess() turns each id into a Process from its status and cmdline files. The directory
 * buffer, the id vector and the two file buffers are members reused from call to call, so the
 * mutex must serialise Fetch(). Per-process failures are gathered into one error returned beside
 * the processes read; a root that cannot be opened or listed ends the call with no processes.
 */
#include "processwatcher/process_fetcher_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/file/file.h"
#include "base/log/log.h"
#include "processwatcher/blind_spots_linux.h"
#include "processwatcher/multierror.h"
#include "processwatcher/proc_parsers.h"

namespace thrum::processwatcher {
namespace {

// Size of the single getdents64 buffer; a directory larger than this just takes more calls in
// ListPids()'s loop.
constexpr size_t kDirentBytes = 32 * 1024;

// Closes a file descriptor when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The root without doubled or trailing slashes ("/" stays "/").
std::string CleanRoot(std::string_view root) {
  std::string out;
  out.reserve(root.size());
  for (const char c : root) {
    // A slash that follows a slash is skipped, so "/tmp//x//" becomes "/tmp/x/" here and "/tmp/x"
    // once the trailing slash goes.
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  // The size test keeps a lone "/" as it is.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string RootFromEnvironment() {
  const char* host_proc = std::getenv(kHostProcVariable);
  return ProcessRoot(host_proc != nullptr ? std::optional<std::string_view>(host_proc)
                                          : std::nullopt);
}

// Writes "<pid>/<file>" with its terminating NUL into buf.
void FilePath(int pid, std::string_view file, char (&buf)[32]) {
  // The longest result fits: an int takes at most 11 characters, then the slash, "cmdline" (the
  // longest name passed) and the NUL make 20 of the 32 bytes.
  char* end = std::to_chars(buf, buf + 12, pid).ptr;
  *end++ = '/';
  std::memcpy(end, file.data(), file.size());
  end[file.size()] = '\0';
}

Error FileError(const file::FileBuffer::Failure& f, const std::string& root, int pid,
                std::string_view file) {
  std::string path = root;
  if (path.back() != '/') path.push_back('/');
  path += std::to_string(pid);
  path.push_back('/');
  path += file;
  return Error::New(f.Text(path));
}

}  // namespace

std::string ProcessRoot(std::optional<std::string_view> host_proc) {
  return host_proc && !host_proc->empty() ? std::string(*host_proc) : "/proc";
}

// Signal 0 sends nothing. errno is read only when kill fails, and EPERM then means the process
// exists but may not be signalled.
bool ProcessAlive(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

CrossPlatformProcessFetcher::CrossPlatformProcessFetcher() = default;

CrossPlatformProcessFetcher::CrossPlatformProcessFetcher(std::string root)
    : root_(std::move(root)) {}

CrossPlatformProcessFetcher::~CrossPlatformProcessFetcher() = default;

ProcessList CrossPlatformProcessFetcher::Fetch() {
  const std::lock_guard<std::mutex> lock(mu_);
  ProcessList out;
  // With no root given, the environment is read again on every call, so a change to HOST_PROC
  // takes effect at the next Fetch().
  const std::string root = CleanRoot(root_.empty() ? RootFromEnvironment() : root_);
  // The flag is set before logging, so blind spots are reported once per fetcher even when a later
  // call resolves to another root.
  if (!checked_) {
    checked_ = true;
    for (const std::string& warning : FindBlindSpots(root)) log::Std().Warn(warning);
  }
  const ScopedFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    out.err = Error::New("open " + root + ": " + file::ErrnoText(errno));
    return out;
  }
  if (Error err = ListPids(dir.get(), root)) {
    out.err = err;
    return out;
  }
  // The own id comes from this process-id namespace, like the liveness probe, whatever the root.
  const int self = ::getpid();
  MultiError errs;
  out.processes.reserve(pids_.size());
  for (const int pid : pids_) {
    if (pid == self) continue;
    // A process that fails is left out, and the loop goes on with the next id.
    if (Error err = ReadProcess(dir.get(), root, pid, &out.processes)) errs.Add(std::move(err));
  }
  out.err = errs.ToError();
  return out;
}

Error CrossPlatformProcessFetcher::ListPids(int dir_fd, const std::string& root) {
  pids_.clear();
  // Allocated on first use and kept for later calls.
  if (!dirents_) dirents_ = std::make_unique_for_overwrite<char[]>(kDirentBytes);
  for (;;) {
    // Each call returns the next batch of records; zero means the directory is exhausted, and an
    // interrupted call is retried.
    const ssize_t n = ::getdents64(dir_fd, dirents_.get(), kDirentBytes);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::New("readdir " + root + ": " + file::ErrnoText(errno));
    }
    for (ssize_t offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(dirents_.get() + offset);
      // Names that ParsePid rejects, such as "self" or "net", are skipped without error.
      if (const auto pid = ParsePid(entry->d_name)) pids_.push_back(*pid);
      // Records vary in length; d_reclen steps to the next one.
      offset += entry->d_reclen;
    }
  }
  // Sorting comes before filtering, and erase_if keeps the ascending order that ProcessFetcher
  // promises.
  std::sort(pids_.begin(), pids_.end());
  // For example, "0" and "-1" parse as ids but are dropped here, as is the id of a process that
  // has already been reaped.
  std::erase_if(pids_, [](int pid) { return pid < 1 || !ProcessAlive(pid); });
  return {};
}

Error CrossPlatformProcessFetcher::ReadProcess(int dir_fd, const std::string& root, int pid,
                                               std::vector<Process>* out) {
  char path[32];
  FilePath(pid, "status", path);
  // If status cannot be read, cmdline is not tried, so each process gives at most one error.
  if (const auto failure = status_.Read(dir_fd, path)) {
    return FileError(*failure, root, pid, "status");
  }
  FilePath(pid, "cmdline", path);
  if (const auto failure = cmdline_.Read(dir_fd, path)) {
    return FileError(*failure, root, pid, "cmdline");
  }
  // Views into the reused buffers stay valid only until the next Read, which is why cmd is built
  // as a copy before the next process.
  const std::string_view cmdline = cmdline_.content();
  const std::string_view name = FullName(StatusName(status_.content()), cmdline);
  std::string cmd;
  cmd.reserve(name.size() + 1 + cmdline.size());
  cmd.append(name);
  cmd.push_back(' ');
  AppendCommandLine(cmdline, &cmd);
  out->push_back(Process{pid, std::move(cmd), StatusDead(status_.content())});
  return {};
}

}  // namespace thrum::processwatcher
