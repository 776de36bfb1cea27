#include "tests/e2e/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace thrum::e2e {
namespace {

constexpr auto kExecBound = std::chrono::seconds(10);
constexpr auto kTermBound = std::chrono::seconds(5);
constexpr auto kKillBound = std::chrono::seconds(30);
constexpr auto kOutputBound = std::chrono::seconds(2);

Error Errno(const std::string& what) { return Error::New(what + ": " + std::strerror(errno)); }

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Writes the errno of a failed step to the exec report pipe and ends the child.
// Only async-signal-safe calls: this runs between fork and exec.
[[noreturn]] void ChildFail(int report_fd) {
  int e = errno;
  ssize_t ignored = write(report_fd, &e, sizeof e);
  (void)ignored;
  _exit(127);
}

// The child's side of Start, between fork and exec.
[[noreturn]] void RunChild(pid_t parent, int in_fd, int out_fd, int err_fd, int gate_fd,
                           int report_fd, const char* cwd, const char* program, char* const* argv,
                           char* const* envp, const std::vector<int>& closed_fds) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the test died before prctl took effect
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(in_fd, STDIN_FILENO) < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
      dup2(err_fd, STDERR_FILENO) < 0) {
    ChildFail(report_fd);
  }
  if (gate_fd >= 0) {
    char go = 0;
    ssize_t n;
    while ((n = read(gate_fd, &go, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) _exit(127);  // never released
  }
  if (cwd != nullptr && chdir(cwd) != 0) ChildFail(report_fd);
  for (int fd : closed_fds) close(fd);
  execve(program, argv, envp);
  ChildFail(report_fd);
}

// Waits for the exec report of a child: end of input means the exec succeeded.
Error AwaitExec(int report_fd, const std::string& program) {
  pollfd p{report_fd, POLLIN, 0};
  const int ms = static_cast<int>(std::chrono::milliseconds(kExecBound).count());
  int ready;
  while ((ready = poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  if (ready == 0) return Error::New(program + " was not executed within the bound");
  int child_errno = 0;
  ssize_t n;
  while ((n = read(report_fd, &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  if (n == 0) return Error();
  return Error::New("cannot start " + program + ": " + std::strerror(child_errno));
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const ChildOptions& options) {
  std::unique_ptr<ChildProcess> c(new ChildProcess());
  int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1}, gate[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) return {nullptr, Errno("pipe")};
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return {nullptr, Errno("pipe")};
  }
  c->out_fd_ = out[0];
  c->err_fd_ = err[0];
  if (pipe2(report, O_CLOEXEC) != 0 || pipe2(c->wake_fd_, O_CLOEXEC) != 0 ||
      (options.held && pipe2(gate, O_CLOEXEC) != 0)) {
    Error e = Errno("pipe");
    for (int fd : {out[1], err[1], report[0], report[1], gate[0], gate[1]}) {
      if (fd >= 0) close(fd);
    }
    return {nullptr, e};
  }
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

  // Everything the child needs is prepared before fork: after it, the child of a
  // threaded process may only make async-signal-safe calls.
  std::vector<char*> argv, envp;
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid == 0) {
    RunChild(parent, null_fd, options.stdout_fd >= 0 ? options.stdout_fd : out[1],
             options.stderr_fd >= 0 ? options.stderr_fd : err[1], gate[0], report[1], cwd,
             options.program.c_str(), argv.data(), envp.data(), options.closed_fds);
  }
  Error fork_err = pid < 0 ? Errno("fork") : Error();
  for (int fd : {null_fd, out[1], err[1], report[1], gate[0]}) {
    if (fd >= 0) close(fd);
  }
  c->exec_fd_ = report[0];
  c->gate_fd_ = gate[1];
  if (fork_err) return {nullptr, fork_err};
  c->pid_ = pid;
  c->reader_ = std::thread([p = c.get()] { p->Drain(); });
  if (!options.held) {
    Error e = AwaitExec(c->exec_fd_, options.program);
    if (e) return {nullptr, e};  // ~ChildProcess reaps the child
  }
  return {std::move(c), Error()};
}

ChildProcess::~ChildProcess() {
  Stop();
  for (int* fd : {&gate_fd_, &exec_fd_, &out_fd_, &err_fd_, &wake_fd_[0], &wake_fd_[1]}) {
    CloseFd(*fd);
  }
}

Error ChildProcess::Release() {
  if (gate_fd_ < 0) return Error::New("the child is not held");
  ssize_t n = write(gate_fd_, "x", 1);
  CloseFd(gate_fd_);
  if (n != 1) return Errno("release the child");
  return AwaitExec(exec_fd_, "the held child");
}

void ChildProcess::Drain() {
  char buf[4096];
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3] = {{out_open ? out_fd_ : -1, POLLIN, 0},
                     {err_open ? err_fd_ : -1, POLLIN, 0},
                     {wake_fd_[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> lock(mu_);
      if (n > 0) {
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      } else {
        (i == 0 ? out_open : err_open) = false;
      }
      changed_.notify_all();
    }
    if (fds[2].revents != 0) break;
  }
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

std::string ChildProcess::Stdout() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

std::string ChildProcess::Stderr() const {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

bool ChildProcess::WaitForOutput(
    const std::function<bool(const std::string&, const std::string&)>& done,
    std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait_for(lock, timeout, [&] { return closed_ || done(out_, err_); });
  return done(out_, err_);
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = DecodeStatus(status);
      break;
    }
    if (done < 0 && errno != EINTR) {
      status_ = -1;
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    usleep(5000);
  }
  FinishOutput();
  return status_;
}

int ChildProcess::Stop() {
  if (pid_ <= 0) return -1;
  if (status_) return *status_;
  CloseFd(gate_fd_);  // a held child that was never released ends by itself
  kill(pid_, SIGTERM);
  if (!WaitExit(kTermBound)) {
    kill(pid_, SIGKILL);
    WaitExit(kKillBound);
  }
  return status_.value_or(-1);
}

void ChildProcess::FinishOutput() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, kOutputBound, [&] { return closed_; });
  }
  ssize_t ignored = write(wake_fd_[1], "x", 1);
  (void)ignored;
  if (reader_.joinable()) reader_.join();
}

}  // namespace thrum::e2e
