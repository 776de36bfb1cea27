// The agent under supervision, without a service manager of its own: what it
// tells a notification socket (readiness, reloads, status, keep-alives), that an
// idle agent keeps running under a short stall bound, and that a loop held for
// real ends the agent with status 1 and a line naming the loop and its step.
#include <dirent.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/start.h"
#include "tests/e2e/agent_fixture.h"

namespace thrum::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The id of the thread of process `pid` named `name`, or -1.
pid_t ThreadNamed(pid_t pid, const std::string& name) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  pid_t found = -1;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) found = static_cast<pid_t>(std::stol(e->d_name));
  }
  closedir(d);
  return found;
}

// One thread of another process held as a debugger holds it, until released.
class HeldThread {
 public:
  explicit HeldThread(pid_t tid) : tid_(tid) {
    held_ = ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) == 0;
    if (held_ && ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) Release();
  }
  HeldThread(const HeldThread&) = delete;
  HeldThread& operator=(const HeldThread&) = delete;
  ~HeldThread() { Release(); }

  bool held() const { return held_; }

  // Lets the thread go on while its process lives; once the process has ended,
  // reaps the thread, which is this tracer's to reap before the process can be.
  void Release() {
    if (!held_) return;
    held_ = false;
    for (int i = 0; i < 100; ++i) {
      if (ptrace(PTRACE_DETACH, tid_, nullptr, nullptr) == 0) return;
      int status = 0;
      const pid_t got = waitpid(tid_, &status, __WALL | WNOHANG);
      if (got < 0 || (got == tid_ && (WIFEXITED(status) || WIFSIGNALED(status)))) return;
      if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

 private:
  pid_t tid_;
  bool held_ = false;
};

// A cgroup (v1 freezer) of its own that this test can freeze and thaw, removed
// with the object. made() is false where the machine gives none.
class FreezerGroup {
 public:
  FreezerGroup()
      : path_("/sys/fs/cgroup/freezer/thrum-e2e-" + std::to_string(getpid())),
        made_(mkdir(path_.c_str(), 0755) == 0) {}
  FreezerGroup(const FreezerGroup&) = delete;
  FreezerGroup& operator=(const FreezerGroup&) = delete;
  ~FreezerGroup() {
    if (!made_) return;
    Write("freezer.state", "THAWED");
    // Empty once the agent has ended; a bounded wait for that.
    for (int i = 0; i < 100 && rmdir(path_.c_str()) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  bool made() const { return made_; }
  bool Add(pid_t pid) { return Write("cgroup.procs", std::to_string(pid)); }
  bool Freeze(bool frozen) { return Write("freezer.state", frozen ? "FROZEN" : "THAWED"); }

 private:
  bool Write(const std::string& file, const std::string& value) {
    std::ofstream out(path_ + "/" + file);
    out << value;
    out.flush();
    return static_cast<bool>(out);
  }

  std::string path_;
  bool made_;
};

class SupervisionE2eTest : public AgentTest {
 protected:
  // An abstract name no other test uses.
  std::string SocketName() const { return "@thrum-e2e-notify-" + std::to_string(getpid()); }

  // Datagrams until one starts with `prefix` (that one included); empty if none
  // comes within `timeout`.
  static std::vector<std::string> Until(testutil::DatagramSink& sink, const std::string& prefix,
                                        std::chrono::milliseconds timeout = kBound) {
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      std::optional<std::string> d = sink.Wait(left);
      if (!d) break;
      seen.push_back(*d);
      if (d->rfind(prefix, 0) == 0) return seen;
    }
    return {};
  }
};

// Ready only after the lookup; a status for each loop; keep-alives while idle
// far beyond the stall bound; a reload announced and readiness sent again.
TEST_F(SupervisionE2eTest, NotifiesReadinessStatusKeepAlivesAndReload) {
  testutil::DatagramSink sink(SocketName());
  ASSERT_TRUE(sink.bound());
  auto agent = StartAgent({"start"}, StandinVars({{"NOTIFY_SOCKET", SocketName()},
                                                  {"WATCHDOG_USEC", "2000000"},
                                                  {"THRUM_STALL_BOUND", "1s"},
                                                  {"THRUM_PROCESS_CONDITION", UniqueToken()},
                                                  {"THRUM_METRICS_MEMORY", "1000TB"}}));
  ASSERT_TRUE(agent);
  const std::vector<std::string> first = Until(sink, "READY=1");
  ASSERT_FALSE(first.empty()) << agent->Stderr();
  EXPECT_EQ(first, std::vector<std::string>{"READY=1"});  // nothing before it
  EXPECT_EQ(RequestsTo(CurrentRecord(), kLookupPath).size(), 1u);

  // Two checks of each loop and twenty keep-alives: the pauses are far above the
  // bound. The first pause is shortened by a random part, so the second check
  // may come early; the keep-alives go on through the whole pause after it.
  const auto quiet = [](const std::string& d) {
    return d.find("process watch: no match at") != std::string::npos &&
           d.find("metrics watch: below thresholds at") != std::string::npos;
  };
  std::vector<std::string> statuses;
  int pings = 0;
  const auto deadline = std::chrono::steady_clock::now() + kNextCycleBound;
  while ((statuses.size() < 2 || pings < 20) && std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> d = sink.Wait(std::chrono::seconds(5));
    ASSERT_TRUE(d) << "no notification for 5 s; " << agent->Stderr();
    if (*d == "WATCHDOG=1") ++pings;
    if (d->rfind("STATUS=", 0) == 0 && quiet(*d)) statuses.push_back(*d);
  }
  ASSERT_GE(statuses.size(), 2u) << agent->Stderr();
  EXPECT_THAT(statuses[0], StartsWith("STATUS=process watch: no match at "));
  EXPECT_NE(statuses[0], statuses[1]);  // a later check's time
  EXPECT_GE(pings, 20);                 // one a second
  EXPECT_FALSE(agent->WaitExit(std::chrono::milliseconds(0)));

  ASSERT_EQ(kill(agent->pid(), SIGHUP), 0);
  const std::vector<std::string> reload = Until(sink, "RELOADING=1");
  ASSERT_FALSE(reload.empty());
  EXPECT_THAT(reload.back(), StartsWith("RELOADING=1\nMONOTONIC_USEC="));
  ASSERT_FALSE(Until(sink, "READY=1").empty()) << agent->Stderr();
  EXPECT_EQ(RequestsTo(CurrentRecord(), kLookupPath).size(), 2u);
  EXPECT_EQ(agent->Stop(), 0);
}

// A watchdog interval out of range is one warning and no keep-alives; the
// rest of the notifications go on.
TEST_F(SupervisionE2eTest, AWatchdogIntervalOutOfRangeIsWarnedOnceAndIgnored) {
  testutil::DatagramSink sink(SocketName());
  ASSERT_TRUE(sink.bound());
  auto agent = StartAgent({"start"}, StandinVars({{"NOTIFY_SOCKET", SocketName()},
                                                  {"WATCHDOG_USEC", "100"},
                                                  {"THRUM_PROCESS_CONDITION", UniqueToken()}}));
  ASSERT_TRUE(agent);
  ASSERT_FALSE(Until(sink, "READY=1").empty()) << agent->Stderr();
  ASSERT_FALSE(Until(sink, "STATUS=process watch: no match").empty()) << agent->Stderr();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (const std::string& d : sink.Drain()) EXPECT_NE(d, "WATCHDOG=1");
  EXPECT_EQ(agent->Stop(), 0);
  const std::vector<std::string> lines = LogLines(agent->Stderr());
  EXPECT_TRUE(HasLine(lines,
                      "level=warning msg=\"WATCHDOG_USEC: not an interval from 1s to 8784h: 100; "
                      "sending no keep-alives\""))
      << agent->Stderr();
}

// A NOTIFY_SOCKET that names no socket is one warning for the life of the
// agent, reloads included.
TEST_F(SupervisionE2eTest, ABadNotifySocketIsWarnedOnceAcrossReloads) {
  const std::string token = UniqueToken();
  auto agent = StartAgent(
      {"start"}, StandinVars({{"NOTIFY_SOCKET", "vsock:2:9"}, {"THRUM_PROCESS_CONDITION", token}}));
  ASSERT_TRUE(agent);
  const std::string started = "level=info msg=\"Starting process watch\" exp=" + token;
  const auto starts = [&](int n) {
    return WaitForLog(
        *agent, [&](const std::vector<std::string>& lines) { return HasLine(lines, started, n); });
  };
  ASSERT_TRUE(starts(1)) << agent->Stderr();
  for (int reload = 2; reload <= 3; ++reload) {
    ASSERT_EQ(kill(agent->pid(), SIGHUP), 0);
    ASSERT_TRUE(starts(reload)) << agent->Stderr();
  }
  EXPECT_EQ(agent->Stop(), 0);
  int warnings = 0;
  for (const std::string& line : LogLines(agent->Stderr())) {
    warnings += line.find("NOTIFY_SOCKET") != std::string::npos;
  }
  EXPECT_EQ(warnings, 1) << agent->Stderr();
}

// Under a service manager the exit after a failed lookup waits a random time
// first, announced, and bounded well within the manager's start timeout.
TEST_F(SupervisionE2eTest, NoReadinessWhenTheLookupFails) {
  testutil::DatagramSink sink(SocketName());
  ASSERT_TRUE(sink.bound());
  ASSERT_FALSE(standin().AddRules(R"({"path": "/internal/services", "status": 500, "body": "x"})"));
  auto agent = StartAgent(
      {"start"}, StandinVars({{"NOTIFY_SOCKET", SocketName()}, {"THRUM_PROCESS_CONDITION", "."}}));
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->WaitExit(kBound + cmd::kLookupRetrySpread), 1);
  EXPECT_EQ(sink.Drain(), std::vector<std::string>{});
  EXPECT_THAT(LogLines(agent->Stderr()),
              Contains(MatchesRegex(R"(level=info msg="Waiting before the exit, so that )"
                                    R"(agents whose lookups failed together retry apart" )"
                                    R"(wait=[0-9]+\.[0-9]{3}s)")))
      << agent->Stderr();
}

TEST_F(SupervisionE2eTest, ABadStallBoundIsRefusedBeforeTheLookup) {
  auto agent = StartAgent(
      {"start"}, StandinVars({{"THRUM_STALL_BOUND", "soon"}, {"THRUM_PROCESS_CONDITION", "."}}));
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->WaitExit(kBound), 1);
  EXPECT_EQ(agent->Stderr(),
            "Invalid THRUM_STALL_BOUND: soon. Want a duration such as 10m or 90s\n");
  EXPECT_EQ(CurrentRecord().size(), 0u);
}

// The process loop's thread is held by this test (as a debugger holds it) while
// it waits for a heartbeat's answer, which alone would come within the bound.
TEST_F(SupervisionE2eTest, AHeldLoopEndsTheAgentWithTheLoopAndItsStep) {
  constexpr int kStallSeconds = 4;
  ASSERT_FALSE(standin().AddRules(R"({"path": "/internal/services/usage", "delay": 2})"));
  const std::string token = UniqueToken();
  auto decoy = StartDecoy(token);
  ASSERT_TRUE(decoy);
  auto agent =
      StartAgent({"start"}, StandinVars({{"THRUM_STALL_BOUND", std::to_string(kStallSeconds)},
                                         {"THRUM_PROCESS_CONDITION", token}}));
  ASSERT_TRUE(agent);
  WaitForRecord([](const Record& r) { return !RequestsTo(r, kUsagePath).empty(); });
  const pid_t loop = ThreadNamed(agent->pid(), "process loop");
  ASSERT_GT(loop, 0);
  HeldThread hold(loop);
  ASSERT_TRUE(hold.held()) << strerror(errno);

  const auto held = std::chrono::steady_clock::now();
  EXPECT_TRUE(agent->WaitForOutput(
      [](const std::string&, const std::string& err) {
        return err.find("exiting so that it can be restarted") != std::string::npos;
      },
      std::chrono::seconds(kStallSeconds + 10)));
  EXPECT_LT(std::chrono::steady_clock::now() - held, std::chrono::seconds(kStallSeconds + 10));
  hold.Release();
  EXPECT_EQ(agent->WaitExit(kBound), 1);
  const std::vector<std::string> lines = LogLines(agent->Stderr());
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), StartsWith("The process watch made no progress for "));
  EXPECT_THAT(lines.back(),
              HasSubstr("s (sending a heartbeat); exiting so that it can be restarted"));
}

// The whole agent stopped (every thread, the supervisor's too) for longer than
// the stall bound while a heartbeat waits for its answer: on resume it goes on,
// since only the time in which it ran counts. The call's own time before and
// after the stop stays well within the bound.
TEST_F(SupervisionE2eTest, AStopOfTheWholeAgentIsNotAWedge) {
  for (const bool freezer : {false, true}) {
    SCOPED_TRACE(freezer ? "cgroup freezer" : "SIGSTOP");
    FreezerGroup group;
    if (freezer && !group.made()) {
      std::printf("no cgroup freezer here: the freezer case is left out\n");
      continue;
    }
    ASSERT_FALSE(standin().AddRules(R"({"path": "/internal/services/usage", "delay": 10})"));
    const std::string token = UniqueToken();
    auto decoy = StartDecoy(token);
    ASSERT_TRUE(decoy);
    auto agent = StartAgent(
        {"start"}, StandinVars({{"THRUM_STALL_BOUND", "6"}, {"THRUM_PROCESS_CONDITION", token}}));
    ASSERT_TRUE(agent);
    if (freezer) {
      ASSERT_TRUE(group.Add(agent->pid()));
    }
    const std::size_t before = RequestsTo(CurrentRecord(), kUsagePath).size();
    WaitForRecord([&](const Record& r) { return RequestsTo(r, kUsagePath).size() > before; });
    ASSERT_TRUE(freezer ? group.Freeze(true) : kill(agent->pid(), SIGSTOP) == 0);
    std::this_thread::sleep_for(std::chrono::seconds(7));
    ASSERT_TRUE(freezer ? group.Freeze(false) : kill(agent->pid(), SIGCONT) == 0);
    // The answer comes 3 s after the resume; then the loop waits for a check.
    EXPECT_FALSE(agent->WaitExit(std::chrono::seconds(5))) << agent->Stderr();
    EXPECT_EQ(agent->Stop(), 0);
    EXPECT_THAT(agent->Stderr(), ::testing::Not(HasSubstr("no progress")));
  }
}

}  // namespace
}  // namespace thrum::e2e
