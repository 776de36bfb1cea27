/*
 * Re-executes the running program from /proc/self/exe with a saved argument list and environment.
 * CurrentInvocation copies argv and environ into strings. ExecSelf turns them into null-terminated
 * pointer arrays, marks descriptors 3 and above close-on-exec, and calls execve, returning an
 * error only if execve comes back.
 */
#include "base/signals/exec_self_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "base/file/file.h"

extern char** environ;

namespace thrum::signals {
namespace {

constexpr char kSelf[] = "/proc/self/exe";

// Marks descriptors 3 and above close-on-exec. close_range() does it in one call
// (Linux 5.11); older kernels get the flag set on each open descriptor listed
// in /proc/self/fd.
void CloseOnExecAboveStandard() {
  // The range 3 to ~0u covers every descriptor above the standard three; if the call fails, the
  // /proc/self/fd scan below does the same work.
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    int fd = -1;
    const char* end = entry->d_name + std::strlen(entry->d_name);
    // "." and ".." fail the number parse; the directory's own descriptor is skipped because
    // closedir closes it.
    if (std::from_chars(entry->d_name, end, fd).ptr != end || fd < 3 || fd == own) continue;
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}

// The pointers point into the strings of texts, so they stay valid only while texts lives
// unchanged; execve takes char*, hence the const_cast.
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Invocation CurrentInvocation(int argc, char** argv) {
  Invocation out;
  for (int i = 0; i < argc; ++i) out.argv.emplace_back(argv[i]);
  // A null environ gives an empty env.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.env.emplace_back(*e);
  return out;
}

Error ExecSelf(const Invocation& invocation) {
  std::vector<char*> argv = Pointers(invocation.argv);
  std::vector<char*> env = Pointers(invocation.env);
  CloseOnExecAboveStandard();
  execve(kSelf, argv.data(), env.data());
  // errno is saved before the message is built, because building the string may change it.
  const int err = errno;
  return Error::New(std::string("re-exec ") + kSelf + ": " + file::ErrnoText(err));
}

}  // namespace thrum::signals
