/*
 * Looks for two reasons a proc root may not show every process: a hidepid= option hiding other
 * users' processes, and a proc file system of another PID namespace. FindBlindSpots first checks
 * that the path is a proc file system, then gathers this process's groups, its CAP_SYS_PTRACE bit
 * and whether it can open another user's cmdline. It passes these and mountinfo to the two warning
 * builders in internal, each of which returns nullopt or one sentence of advice.
 */
#include "processwatcher/blind_spots_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "base/file/file.h"

namespace thrum::processwatcher {
namespace {

// The Linux capability number of CAP_SYS_PTRACE, used as a bit index into the CapEff mask.
constexpr int kCapSysPtrace = 19;

// Reads a whole file of /proc; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  constexpr size_t kMaxBytes = 1 << 20;  // mountinfo of a host with many mounts
  return file::ReadFile(path, kMaxBytes).value;
}

// Accepts only text that is wholly a number in the given base. Empty text, trailing characters
// and, for unsigned types, a minus sign give nullopt.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base = 10) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A mount point of mountinfo with its octal escapes (\040 for a space) undone.
std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Three octal digits after a backslash become one byte, e.g. \040 becomes 32, a space; any
    // other backslash is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      if (const auto code = ParseNumber<unsigned>(field.substr(i + 1, 3), 8)) {
        out.push_back(static_cast<char>(*code));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Matches whole path components: /proc contains /proc and /proc/1 but not /procfs, and / contains
// every path.
bool Contains(std::string_view path, std::string_view mount_point) {
  if (mount_point == "/") return true;
  return path.starts_with(mount_point) &&
         (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

struct ProcMount {
  std::string point;
  std::string hidepid;  // "" when not set
  std::optional<gid_t> gid;
};

// The mount holding `path`: the longest mount point that contains it, the last
// one listed where several are stacked. nullopt unless it is a proc mount.
std::optional<ProcMount> MountOf(std::string_view path, std::string_view mountinfo) {
  std::optional<ProcMount> best;
  size_t best_length = 0;
  bool best_is_proc = false;
  std::istringstream lines{std::string(mountinfo)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    const auto dash = std::find(f.begin(), f.end(), "-");
    // A mountinfo line has the mount point as its fifth field. After a lone - come the file system
    // type, the source and the super options; lines too short for these are skipped.
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
    const std::string point = Unescape(f[4]);
    // A later mount point of equal length replaces the earlier one, so the last of a stack wins,
    // even a non-proc mount over a proc one.
    if (!Contains(path, point) || point.size() < best_length) continue;
    best_length = point.size();
    best_is_proc = dash[1] == "proc";
    best = ProcMount{point, "", std::nullopt};
    std::istringstream options(dash[3]);
    for (std::string option; std::getline(options, option, ',');) {
      // Only the super options are searched; a gid= that does not parse leaves gid empty.
      if (option.starts_with("hidepid=")) best->hidepid = option.substr(8);
      if (option.starts_with("gid=")) best->gid = ParseNumber<gid_t>(option.substr(4));
    }
  }
  if (!best_is_proc) return std::nullopt;
  return best;
}

internal::Credentials OwnCredentials() {
  internal::Credentials who;
  who.egid = getegid();
  const int n = getgroups(0, nullptr);
  if (n > 0) {
    // The first call only counts the groups; the second may fill fewer, and a failure (-1) leaves
    // the list empty.
    who.groups.resize(static_cast<size_t>(n));
    who.groups.resize(static_cast<size_t>(std::max(0, getgroups(n, who.groups.data()))));
  }
  std::istringstream status(ReadSmallFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("CapEff:")) continue;
    const std::string hex = line.substr(line.find_first_not_of(" \t", 7));
    if (const auto caps = ParseNumber<unsigned long long>(hex, 16)) {
      who.can_ptrace = (*caps >> kCapSysPtrace) & 1;
    }
  }
  return who;
}

// Whether the command line of a process under `root` that belongs to another
// user than this process's can be opened: then hidepid= hides nothing from it.
bool ReadsOtherUsers(const std::string& root) {
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) return false;
  const uid_t self = geteuid();
  bool reads = false;
  while (const dirent* entry = readdir(dir)) {
    if (!ParseNumber<pid_t>(entry->d_name)) continue;
    const std::string process = root + "/" + entry->d_name;
    struct stat st {};
    // A process that is already gone, or one of this agent's own user, proves nothing and is
    // skipped.
    if (stat(process.c_str(), &st) != 0 || st.st_uid == self) continue;
    // Being allowed to open another user's cmdline is taken as proof, so nothing is read from it.
    const int fd = open((process + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    close(fd);
    reads = true;
    break;
  }
  closedir(dir);
  return reads;
}

// The id that `root`/self names: this process's id in the namespace of that
// proc file system; nullopt when this process has none there.
std::optional<pid_t> SelfIn(const std::string& root) {
  char buf[32];
  const ssize_t n = readlink((root + "/self").c_str(), buf, sizeof buf);
  // readlink adds no terminating NUL, and a result that fills the buffer may have been cut off, so
  // it is refused.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return ParseNumber<pid_t>(std::string_view(buf, static_cast<size_t>(n)));
}

}  // namespace

namespace internal {

std::optional<std::string> HiddenProcessesWarning(std::string_view path, std::string_view mountinfo,
                                                  const Credentials& who) {
  const std::optional<ProcMount> mount = MountOf(path, mountinfo);
  if (!mount) return std::nullopt;
  const std::string& mode = mount->hidepid;
  const bool noaccess = mode == "1" || mode == "noaccess";
  const bool invisible = mode == "2" || mode == "invisible";
  const bool ptraceable = mode == "4" || mode == "ptraceable";
  // Only the three hiding modes, by number or by name, can warn. An agent with CAP_SYS_PTRACE, or
  // one that already opened another user's process, is exempt.
  if ((!noaccess && !invisible && !ptraceable) || who.can_ptrace || who.reads_other_users) {
    return std::nullopt;
  }
  const bool in_group =
      mount->gid && (who.egid == *mount->gid || std::find(who.groups.begin(), who.groups.end(),
                                                          *mount->gid) != who.groups.end());
  // Membership in the gid= group exempts from noaccess and invisible, but not from ptraceable.
  if (in_group && !ptraceable) return std::nullopt;

  // Example for hidepid=invisible on /proc without gid=: "...sees only its own user's processes.
  // Mount /proc with gid=<group> as well, and give the agent the group <group> (...); if the unit
  // sets ProtectProc=, remove it".
  std::string text = "The process table under " + mount->point +
                     " is mounted with hidepid=" + mode +
                     (mount->gid ? ",gid=" + std::to_string(*mount->gid) : "") +
                     " and this agent is not exempt from it, so " +
                     (noaccess ? "other users' processes cannot be read"
                               : "it sees only its own user's processes") +
                     ". ";
  if (ptraceable) {
    text += "Mount " + mount->point + " with hidepid=invisible and gid=<group> instead";
  } else if (!mount->gid) {
    text += "Mount " + mount->point + " with gid=<group> as well";
  }
  // The mount's own gid is named only where it exempts; for ptraceable or a missing gid= the
  // placeholder stays.
  const std::string group = mount->gid && !ptraceable ? std::to_string(*mount->gid) : "<group>";
  // When no mount advice was added, the text still ends with ". " and the next sentence starts
  // afresh; otherwise the grant joins the mount advice.
  text += text.ends_with(". ") ? "Give" : ", and give";
  text += " the agent the group " + group + " (SupplementaryGroups=" + group +
          " in a drop-in of its systemd unit)";
  // systemd's ProtectProc= mounts a /proc of the service's own with hidepid and
  // without gid=: no group exempts from that one.
  if (!mount->gid) text += "; if the unit sets ProtectProc=, remove it";
  return text;
}

std::optional<std::string> ForeignNamespaceWarning(std::string_view root,
                                                   std::optional<pid_t> self_in_root,
                                                   pid_t own_pid) {
  // A missing self link (nullopt) never equals own_pid, so it warns as well.
  if (self_in_root == own_pid) return std::nullopt;
  return "The process table under " + std::string(root) +
         " belongs to another PID namespace than this agent's, so its liveness probe drops "
         "every process listed there. Run the agent in that PID namespace (hostPID: true in a "
         "Kubernetes pod, --pid=host for a container), or point HOST_PROC at the /proc of the "
         "agent's own namespace";
}

}  // namespace internal

std::vector<std::string> FindBlindSpots(const std::string& proc_root) {
  std::vector<std::string> found;
  try {
    struct statfs fs {};
    // A path that cannot be examined, or that is not a proc file system, gets no warnings.
    if (statfs(proc_root.c_str(), &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return found;
    char resolved[PATH_MAX];
    // Resolving symlinks lets the path match the mount points listed in mountinfo; when resolving
    // fails, the given path is used.
    const std::string path = realpath(proc_root.c_str(), resolved) ? resolved : proc_root;
    internal::Credentials who = OwnCredentials();
    who.reads_other_users = ReadsOtherUsers(path);
    if (auto w =
            internal::HiddenProcessesWarning(path, ReadSmallFile("/proc/self/mountinfo"), who)) {
      found.push_back(std::move(*w));
    }
    // getpid() gives this process's id in its own PID namespace; the warning is left out only when
    // the root's self link names that same id.
    if (auto w = internal::ForeignNamespaceWarning(path, SelfIn(path), getpid())) {
      found.push_back(std::move(*w));
    }
  } catch (...) {
    // Only memory exhaustion throws here; the watcher runs on without warnings.
  }
  return found;
}

}  // namespace thrum::processwatcher
