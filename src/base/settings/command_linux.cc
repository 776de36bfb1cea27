/*
 * Runs an external program found on a search list and captures its standard output, bounded in
 * time and in size. RunCommand resolves the program with LookPath, starts it over a pipe with
 * Spawn, drains the pipe with ReadOutput and then waits for it with WaitUntil; both steps share
 * one deadline. Missing that deadline leads to KillAndReap, and an exit status other than 0
 * becomes an error through StatusError.
 */
#include "base/settings/command_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/file/file.h"

extern char** environ;

namespace thrum::settings {
namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // read end of the child's standard output
};

// A close-on-exec copy of `fd` numbered 3 or higher, so that placing it on the
// child's descriptor 1 can never be a no-op that leaves close-on-exec set.
int HighCloexecCopy(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return copy;
}

Result<Child> Spawn(const std::string& file, const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec from the start, so no program that another thread starts meanwhile inherits
  // either end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {{}, Error::New("pipe: " + file::ErrnoText(errno))};
  int read_fd = HighCloexecCopy(fds[0]);
  int write_fd = HighCloexecCopy(fds[1]);
  if (read_fd < 0 || write_fd < 0) {
    if (read_fd >= 0) ::close(read_fd);
    if (write_fd >= 0) ::close(write_fd);
    return {{}, Error::New("pipe: " + file::ErrnoText(errno))};
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 onto descriptor 1 clears close-on-exec on the copy, so only the write end reaches the
  // program; the read end stays close-on-exec and the child never holds it.
  posix_spawn_file_actions_adddup2(&actions, write_fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  // Its own process group, so a timeout kills what it started too; a clean signal
  // mask, and SIGPIPE back to its default in case we ignore it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, pipe_only;
  sigemptyset(&empty);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn reports failure through its return value, not errno, hence ErrnoText(rc).
  int rc = posix_spawn(&pid, file.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(write_fd);
  // The parent's write end is closed just above so that ReadOutput sees end of file once the
  // child, and whatever it started, close theirs; otherwise reading would last until the deadline.
  if (rc != 0) {
    ::close(read_fd);
    return {{}, Error::New("fork/exec " + file + ": " + file::ErrnoText(rc))};
  }
  return {{pid, read_fd}, Error()};
}

int MillisUntil(Clock::time_point deadline) {
  // Rounded up so that 0.3 ms left gives a 1 ms poll rather than 0; for example, 1500.2 ms left
  // gives 1501.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads the child's output until end of file (true) or the deadline (false).
bool ReadOutput(int fd, Clock::time_point deadline, size_t max_output, std::string* out) {
  char buf[4096];
  while (true) {
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, MillisUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return true;  // end of file, or an error that ends the output alike
    // Reading goes on to end of file so the child never blocks on a full pipe, but only what fits
    // is kept: with max_output 10, 8 bytes held and 4096 read, room is 2.
    size_t room = max_output - std::min(max_output, out->size());
    out->append(buf, std::min(room, static_cast<size_t>(n)));
  }
}

// Waits for the child to end until the deadline; its wait status, or nullopt.
std::optional<int> WaitUntil(pid_t pid, Clock::time_point deadline) {
  while (true) {
    int status = 0;
    // waitpid has no timeout, so WNOHANG is retried every 2 ms until the deadline.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return 0;  // not our child any more: nothing to wait for
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Kills the group whose id is the child's pid, which setpgroup 0 gave it at spawn, then the child
// itself in case it has left that group, and blocks until the child is reaped so no zombie
// remains.
void KillAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

Error StatusError(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Error();
  if (WIFEXITED(status)) return Error::New("exit status " + std::to_string(WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) {
    // sigdescr_np may return null for an unknown number, and then the number is shown instead;
    // only an upper-case first letter is lowered, so a description "Killed" reads "signal:
    // killed".
    const char* descr = sigdescr_np(WTERMSIG(status));
    std::string name = descr ? descr : "signal " + std::to_string(WTERMSIG(status));
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z')
      name[0] = static_cast<char>(name[0] + 32);
    return Error::New("signal: " + name);
  }
  return Error::New("exit status unknown");
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Result<std::string> LookPath(const std::string& name, const std::optional<std::string>& path) {
  if (name.find('/') != std::string::npos) return {name, Error()};
  std::string list = path.value_or("");
  size_t start = 0;
  // The test is <= so the entry after the last colon is tried too: "/usr/bin::bin:/opt/" yields
  // "/usr/bin", then "" and "bin" (both skipped), then "/opt/", whose trailing slash is not
  // doubled. An unset or empty list gives one empty entry and so the not-found error.
  while (start <= list.size()) {
    size_t colon = std::min(list.find(':', start), list.size());
    std::string dir = list.substr(start, colon - start);
    start = colon + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
    if (IsExecutableFile(candidate)) return {candidate, Error()};
  }
  return {"", Error::New("exec: \"" + name + "\": executable file not found in $PATH")};
}

Result<std::string> RunCommand(const std::vector<std::string>& argv,
                               const CommandOptions& options) {
  Result<std::string> file = LookPath(argv[0], options.path);
  if (file.err) return file;
  // Fixed before the spawn, so starting, output and exit all count against the one timeout.
  Clock::time_point deadline = Clock::now() + options.timeout;
  Result<Child> child = Spawn(file.value, argv);
  if (child.err) return {"", child.err};

  std::string output;
  // Output is drained before the wait, because a child writing more than the pipe holds would
  // otherwise never exit. End of file can come while the child still runs, which is why the wait
  // that follows uses the same deadline.
  bool complete = ReadOutput(child.value.out_fd, deadline, options.max_output, &output);
  ::close(child.value.out_fd);
  std::optional<int> status = complete ? WaitUntil(child.value.pid, deadline) : std::nullopt;
  if (!status) {
    KillAndReap(child.value.pid);
    return {"", Error::New("exec: \"" + argv[0] + "\": timed out after " +
                           std::to_string(options.timeout.count()) + "ms")};
  }
  if (Error err = StatusError(*status)) return {"", err};
  return {std::move(output), Error()};
}

}  // namespace thrum::settings
