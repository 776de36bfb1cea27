/*
 * Tests the blind-spot checks in two layers. The helpers HiddenProcessesWarning and
 * ForeignNamespaceWarning get hand-built mountinfo text, credentials and pids, with no file
 * access. FindBlindSpots is run against the live /proc and against paths that are no proc mount.
 * Mount and kRoot build the mountinfo table, so each case states only what it varies, and every
 * table case carries a name that is printed when it fails.
 */
#include "processwatcher/blind_spots_linux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace thrum::processwatcher {
namespace {

using internal::Credentials;
using internal::ForeignNamespaceWarning;
using internal::HiddenProcessesWarning;
using ::testing::IsEmpty;

// A line of /proc/self/mountinfo for a file system of `type` at `point` with the
// super block options `options`.
std::string Mount(const std::string& point, const std::string& type, const std::string& options) {
  // The fields before the " - " separator (mount id, parent id, device, root, mount point,
  // per-mount options, shared tag) are fixed. After it come the type, the source (set to the type
  // again) and the super block options, where hidepid= and gid= live. The trailing newline lets
  // lines be concatenated into one table.
  return "22 1 0:21 / " + point + " rw,nosuid,nodev,noexec,relatime shared:12 - " + type + " " +
         type + " " + options + "\n";
}

// Every table begins with this root mount, so each path has more than one enclosing mount and the
// lookup has to pick the right one.
const std::string kRoot = Mount("/", "ext4", "rw");

TEST(HiddenProcessesTest, WarnsUnlessNothingIsHiddenOrTheAgentIsExempt) {
  // plain has neither group 1234 nor the capability. in_group holds 1234 as a supplementary group,
  // egid_group holds it as its effective group, and ptracer has only CAP_SYS_PTRACE.
  const Credentials plain{.egid = 100, .groups = {100, 200}, .can_ptrace = false};
  const Credentials in_group{.egid = 100, .groups = {100, 1234}, .can_ptrace = false};
  const Credentials egid_group{.egid = 1234, .groups = {}, .can_ptrace = false};
  const Credentials ptracer{.egid = 0, .groups = {}, .can_ptrace = true};
  // In a user namespace that does not map the gid= group, it shows as nobody's.
  const Credentials unmapped_group{
      .egid = 100, .groups = {65534}, .can_ptrace = false, .reads_other_users = true};
  struct Case {
    const char* name;
    std::string mountinfo;
    const char* path;
    Credentials who;
    bool warns;
  } cases[] = {
      {"no hidepid", kRoot + Mount("/proc", "proc", "rw"), "/proc", plain, false},
      {"hidepid=off", kRoot + Mount("/proc", "proc", "rw,hidepid=off"), "/proc", plain, false},
      {"invisible", kRoot + Mount("/proc", "proc", "rw,hidepid=invisible"), "/proc", plain, true},
      {"2 with another group", kRoot + Mount("/proc", "proc", "rw,gid=1234,hidepid=2"), "/proc",
       plain, true},
      {"2 in the group", kRoot + Mount("/proc", "proc", "rw,gid=1234,hidepid=2"), "/proc", in_group,
       false},
      {"2 with the group as egid", kRoot + Mount("/proc", "proc", "rw,gid=1234,hidepid=2"), "/proc",
       egid_group, false},
      {"1", kRoot + Mount("/proc", "proc", "rw,hidepid=1"), "/proc", plain, true},
      {"noaccess", kRoot + Mount("/proc", "proc", "rw,hidepid=noaccess"), "/proc", plain, true},
      {"ptraceable ignores the group", kRoot + Mount("/proc", "proc", "rw,gid=1234,hidepid=4"),
       "/proc", in_group, true},
      {"CAP_SYS_PTRACE", kRoot + Mount("/proc", "proc", "rw,hidepid=invisible"), "/proc", ptracer,
       false},
      {"others' processes read", kRoot + Mount("/proc", "proc", "rw,gid=1234,hidepid=2"), "/proc",
       unmapped_group, false},
      {"the longest mount point counts",
       kRoot + Mount("/proc", "proc", "rw") + Mount("/host/proc", "proc", "rw,hidepid=2"),
       "/host/proc", plain, true},
      {"a sibling path is no mount of it",
       kRoot + Mount("/proc", "proc", "rw,hidepid=2") + Mount("/proc2", "proc", "rw"), "/proc2",
       plain, false},
      {"the last of stacked mounts counts",
       kRoot + Mount("/proc", "proc", "rw,hidepid=2") + Mount("/proc", "proc", "rw"), "/proc",
       plain, false},
      {"an escaped mount point", kRoot + Mount("/my\\040proc", "proc", "rw,hidepid=2"), "/my proc",
       plain, true},
      {"not a proc mount", kRoot + Mount("/proc", "proc", "rw,hidepid=2"), "/srv/fixture", plain,
       false},
      {"a broken table", "garbage\n\n- - -\n", "/proc", plain, false},
  };
  // Cases worth noting: with hidepid=4 (ptraceable), membership of the gid= group gives no
  // exemption. Of two mounts at one point, the later wins. /proc2 is not under /proc despite the
  // shared prefix. \040 in a mount point stands for a space. An unparsable table yields no
  // warning.
  for (const Case& c : cases) {
    EXPECT_EQ(HiddenProcessesWarning(c.path, c.mountinfo, c.who).has_value(), c.warns) << c.name;
  }
}

// The remedy depends on the mode. Without gid=, the text asks to add a gid= group. When gid= is
// present, that group is named and gid= is shown after the hidepid value. For ptraceable, the text
// asks to switch to invisible, since a group cannot exempt from it.
TEST(HiddenProcessesTest, TextsNameCauseAndRemedy) {
  const Credentials plain{.egid = 100, .groups = {}, .can_ptrace = false};
  EXPECT_EQ(HiddenProcessesWarning("/proc", Mount("/proc", "proc", "rw,hidepid=invisible"), plain),
            "The process table under /proc is mounted with hidepid=invisible and this agent is "
            "not exempt from it, so it sees only its own user's processes. Mount /proc with "
            "gid=<group> as well, and give the agent the group <group> "
            "(SupplementaryGroups=<group> in a drop-in of its systemd unit); if the unit sets "
            "ProtectProc=, remove it");
  EXPECT_EQ(HiddenProcessesWarning("/proc", Mount("/proc", "proc", "rw,gid=1234,hidepid=1"), plain),
            "The process table under /proc is mounted with hidepid=1,gid=1234 and this agent is "
            "not exempt from it, so other users' processes cannot be read. Give the agent the "
            "group 1234 (SupplementaryGroups=1234 in a drop-in of its systemd unit)");
  EXPECT_EQ(
      HiddenProcessesWarning("/proc", Mount("/proc", "proc", "rw,gid=1234,hidepid=ptraceable"),
                             plain),
      "The process table under /proc is mounted with hidepid=ptraceable,gid=1234 and this agent "
      "is not exempt from it, so it sees only its own user's processes. Mount /proc with "
      "hidepid=invisible and gid=<group> instead, and give the agent the group <group> "
      "(SupplementaryGroups=<group> in a drop-in of its systemd unit)");
}

// Equal pids mean the agent is that table's self. Two cases get the same warning naming the root:
// another pid (the host's table seen from a container where the agent is 1), or an unreadable self
// (a container's table seen from the host).
TEST(ForeignNamespaceTest, WarnsWhenTheAgentIsNotThatTablesSelf) {
  EXPECT_EQ(ForeignNamespaceWarning("/proc", 42, 42), std::nullopt);
  const std::string want =
      "The process table under /host/proc belongs to another PID namespace than this agent's, "
      "so its liveness probe drops every process listed there. Run the agent in that PID "
      "namespace (hostPID: true in a Kubernetes pod, --pid=host for a container), or point "
      "HOST_PROC at the /proc of the agent's own namespace";
  // The host's table seen from a container: the agent has another id there.
  EXPECT_EQ(ForeignNamespaceWarning("/host/proc", 31337, 1), want);
  // A container's table seen from the host: the agent has no id there at all.
  EXPECT_EQ(ForeignNamespaceWarning("/host/proc", std::nullopt, 4242),
            std::optional<std::string>(want));
}

// Runs against the live system: none of these paths may warn, whether a proc mount without hidepid
// or a directory, missing path or empty string that is no proc mount at all.
TEST(FindBlindSpotsTest, NoneForThisProcessTableNorForADirectoryThatIsNoProcTable) {
  // The test runs with its own /proc, mounted without hidepid.
  EXPECT_THAT(FindBlindSpots("/proc"), IsEmpty());
  // A trailing slash must still resolve to the same proc mount.
  EXPECT_THAT(FindBlindSpots("/proc/"), IsEmpty());
  const char* tmp = std::getenv("TMPDIR");
  EXPECT_THAT(FindBlindSpots(tmp != nullptr ? tmp : "/tmp"), IsEmpty());
  EXPECT_THAT(FindBlindSpots("/nonexistent/proc"), IsEmpty());
  EXPECT_THAT(FindBlindSpots(""), IsEmpty());
}

}  // namespace
}  // namespace thrum::processwatcher
