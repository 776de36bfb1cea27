// Set-ups that hide processes from the agent without an error: each gives one
// warning line at the first scan, and the agent runs on. Made with unshare,
// which needs the privilege to create namespaces; skipped without it.
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/agent_fixture.h"

namespace thrum::e2e {
namespace {

constexpr char kHidden[] =
    R"x(level=warning msg="The process table under /proc is mounted with hidepid=invisible and )x"
    R"x(this agent is not exempt from it, so it sees only its own user's processes. Mount /proc )x"
    R"x(with gid=<group> as well, and give the agent the group <group> (SupplementaryGroups=<group> )x"
    R"x(in a drop-in of its systemd unit); if the unit sets ProtectProc=, remove it")x";
constexpr char kForeign[] =
    R"x(level=warning msg="The process table under /proc belongs to another PID namespace than )x"
    R"x(this agent's, so its liveness probe drops every process listed there. Run the agent in )x"
    R"x(that PID namespace (hostPID: true in a Kubernetes pod, --pid=host for a container), or )x"
    R"x(point HOST_PROC at the /proc of the agent's own namespace")x";

class BlindSpotsE2eTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    auto probe = ChildProcess::Start({.program = "/usr/bin/unshare",
                                      .argv = {"unshare", "--mount", "--pid", "--fork", "true"},
                                      .env = {},
                                      .cwd = work()});
    ASSERT_FALSE(probe.err) << probe.err.message();
    if (probe.value->WaitExit(kBound) != 0) {
      GTEST_SKIP() << "cannot make namespaces here: " << probe.value->Stderr();
    }
  }

  // Runs `thrum start` with a process condition under unshare with `args`
  // (ending in the program to run, which gets the agent's path `binary` and
  // "start") and waits for its start line and the line `want` (logged by the
  // first scan, which runs beside the start line); the agent's log lines then.
  std::vector<std::string> RunUnder(std::vector<std::string> argv, const std::string& want,
                                    const std::string& binary = AgentBinary()) {
    argv.push_back(binary);
    argv.push_back("start");
    auto agent = ChildProcess::Start(
        {.program = "/usr/bin/unshare",
         .argv = argv,
         .env = Environment(StandinVars({{"THRUM_PROCESS_CONDITION", UniqueToken()}})),
         .cwd = work()});
    EXPECT_FALSE(agent.err) << agent.err.message();
    if (agent.err) return {};
    EXPECT_TRUE(WaitForLog(*agent.value, [&](const std::vector<std::string>& lines) {
      bool started = false;
      for (const std::string& line : lines) {
        started |= line.find("msg=\"Starting process watch\"") != std::string::npos;
      }
      return started && HasLine(lines, want);
    })) << agent.value->Stderr();
    // unshare ignores SIGTERM while it waits for its child: stop the agent itself.
    const std::string pid = std::to_string(agent.value->pid());
    std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
    pid_t child = 0;
    if (children >> child) kill(child, SIGTERM);
    EXPECT_EQ(agent.value->WaitExit(kBound), 0);
    return WithoutVanishedProcesses(LogLines(agent.value->Stderr()));
  }
};

TEST_F(BlindSpotsE2eTest, ProcOfAnotherPidNamespaceWarnsOnce) {
  // A new PID namespace without its own /proc: the agent reads its parent's.
  const std::vector<std::string> lines =
      RunUnder({"unshare", "--pid", "--fork", "--kill-child"}, kForeign);
  EXPECT_TRUE(HasLine(lines, kForeign)) << ::testing::PrintToString(lines);
  EXPECT_FALSE(HasLine(lines, kHidden, 1));
}

TEST_F(BlindSpotsE2eTest, HiddenProcessesWarnOnce) {
  // Its own /proc, with hidepid, read by an unprivileged user outside the gid.
  std::string why;
  const std::string binary = AgentBinaryForAnyUser(&why);
  if (binary.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> lines =
      RunUnder({"unshare", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child", "sh", "-c",
                "mount -o remount,hidepid=invisible /proc && "
                "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" \"$1\""},
               kHidden, binary);
  EXPECT_TRUE(HasLine(lines, kHidden)) << ::testing::PrintToString(lines);
  EXPECT_FALSE(HasLine(lines, kForeign, 1));
}

}  // namespace
}  // namespace thrum::e2e
