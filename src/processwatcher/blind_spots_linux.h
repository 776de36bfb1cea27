// Set-ups in which the process watcher silently sees nothing, or only part of
// the process table, and what to do about them.
//
// Two are found:
//  - the process directory is a proc file system mounted with hidepid=1, 2,
//    invisible (or ptraceable), and this process is not exempt from it (not in
//    the group of the mount's gid= option, no CAP_SYS_PTRACE): other users'
//    processes are hidden or unreadable;
//  - the process directory is the proc file system of another PID namespace
//    than this process's: the liveness probe, which always runs in the agent's
//    own namespace, drops every entry it does not find there.
// A directory that is not a proc file system (a fixture tree) has no blind spot.
#ifndef THRUM_PROCESSWATCHER_BLIND_SPOTS_LINUX_H_
#define THRUM_PROCESSWATCHER_BLIND_SPOTS_LINUX_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thrum::processwatcher {

// Looks at the process directory `proc_root` ("/proc" or HOST_PROC) and returns
// one human-readable warning per blind spot found, each naming the cause and
// the remedy; empty when the whole table is visible. Reads only this process's
// own files under /proc and `proc_root` itself; never throws and never blocks.
// May be called from any thread.
std::vector<std::string> FindBlindSpots(const std::string& proc_root);

namespace internal {

// What the hidepid check knows of this process.
struct Credentials {
  gid_t egid = 0;
  std::vector<gid_t> groups;  // supplementary groups
  bool can_ptrace = false;    // CAP_SYS_PTRACE in the effective set
  // A process of another user under the process directory could be read. In a
  // user namespace that does not map the mount's gid= group (systemd's
  // PrivateUsers=), membership shows as the overflow group, so the group test
  // alone cannot tell; what can be read can.
  bool reads_other_users = false;
};

// The proc mount that holds `path` (an absolute path without symbolic links) in
// `mountinfo` (the text of /proc/self/mountinfo), and the warning for its
// hidepid= option when `who` is not exempt from it; nullopt when `path` is on
// no proc mount, when nothing is hidden, or when `who` is exempt.
std::optional<std::string> HiddenProcessesWarning(std::string_view path, std::string_view mountinfo,
                                                  const Credentials& who);

// The warning for a proc directory `root` whose "self" entry reads
// `self_in_root` (nullopt when it cannot be read: this process is not in that
// namespace) in a process whose own id is `own_pid`; nullopt when they agree.
std::optional<std::string> ForeignNamespaceWarning(std::string_view root,
                                                   std::optional<pid_t> self_in_root,
                                                   pid_t own_pid);

}  // namespace internal
}  // namespace thrum::processwatcher

#endif  // THRUM_PROCESSWATCHER_BLIND_SPOTS_LINUX_H_
