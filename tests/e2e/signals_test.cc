// `thrum start` and the signals that stop and reload it: a stop ends it at once
// with status 0, even during a request and as the first process of a PID
// namespace; a reload executes it again in place with a re-read configuration.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/agent_fixture.h"

namespace thrum::e2e {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::EndsWith;

// A lookup that the stand-in answers only after a minute: the agent's main
// thread sits in the request meanwhile.
constexpr char kSlowLookup[] = R"({"path": "/internal/services", "delay": 60})";
constexpr char kReloadLine[] = R"(level=info msg="Reloading: restarting in place" signal=SIGHUP)";

std::string ReadProcFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every piece of standard error is a whole line: nothing was cut off by the exit.
void ExpectWholeLines(const std::string& err) {
  if (!err.empty()) {
    EXPECT_THAT(err, EndsWith("\n"));
  }
}

std::string ProcessStart(const std::string& exp) {
  return R"(level=info msg="Starting process watch" exp=)" + exp;
}

// The bound of a stop that must not wait for a blocked stream: its own bound is
// half a second; a regression waits for good.
constexpr std::chrono::seconds kStopBound{5};

// A pipe whose buffer is full and that nobody reads: a write to it blocks.
struct FullPipe {
  FullPipe() {
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, '.');
    while (write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    // Blocking again: the flag belongs to the open pipe, which the agent shares.
    fcntl(fds[1], F_SETFL, 0);
  }
  ~FullPipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  int fds[2] = {-1, -1};
};

// Whether a thread of `pid` sleeps in a write to a pipe, within kBound.
bool WaitUntilBlockedOnAPipe(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  while (std::chrono::steady_clock::now() < deadline) {
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return false;
    bool blocked = false;
    while (const dirent* e = readdir(dir)) {
      std::ifstream in(tasks + "/" + e->d_name + "/wchan");
      std::string wchan;
      std::getline(in, wchan);
      blocked = blocked || wchan.find("pipe_write") != std::string::npos;
    }
    closedir(dir);
    if (blocked) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class SignalsE2eTest : public AgentTest {
 protected:
  // Starts the agent and waits until its lookup has reached the stand-in.
  std::unique_ptr<ChildProcess> StartWithLookupInFlight(const std::string& program,
                                                        const std::vector<std::string>& argv) {
    EXPECT_FALSE(standin().AddRules(kSlowLookup));
    ChildOptions options{.program = program,
                         .argv = argv,
                         .env = Environment(StandinVars({{"THRUM_PROCESS_CONDITION", "."}})),
                         .cwd = work()};
    auto started = ChildProcess::Start(options);
    EXPECT_FALSE(started.err) << started.err.message();
    const Record record =
        WaitForRecord([](const Record& r) { return !RequestsTo(r, kLookupPath).empty(); });
    EXPECT_EQ(RequestsTo(record, kLookupPath).size(), 1u);
    return std::move(started.value);
  }
};

TEST_F(SignalsE2eTest, TermAndIntEndARequestInFlightWithStatusZero) {
  for (const int signo : {SIGTERM, SIGINT}) {
    auto agent = StartWithLookupInFlight(AgentBinary(), {AgentBinary(), "start"});
    ASSERT_TRUE(agent);
    ASSERT_EQ(kill(agent->pid(), signo), 0);
    // Well before the stand-in would answer.
    EXPECT_EQ(agent->WaitExit(kBound), 0) << strsignal(signo);
    ExpectWholeLines(agent->Stderr());
    ASSERT_FALSE(standin().Reset());
  }
}

// As PID 1 the kernel spares the agent every signal left at its default action;
// the agent's own handling must still end it.
TEST_F(SignalsE2eTest, TermEndsTheAgentAsTheFirstProcessOfAPidNamespace) {
  {
    auto probe = ChildProcess::Start({.program = "/usr/bin/unshare",
                                      .argv = {"unshare", "--pid", "--fork", "true"},
                                      .env = {},
                                      .cwd = work()});
    ASSERT_FALSE(probe.err) << probe.err.message();
    if (probe.value->WaitExit(kBound) != 0) {
      GTEST_SKIP() << "cannot make a PID namespace here: " << probe.value->Stderr();
    }
  }
  auto wrapper = StartWithLookupInFlight(
      "/usr/bin/unshare", {"unshare", "--pid", "--fork", "--kill-child", AgentBinary(), "start"});
  ASSERT_TRUE(wrapper);
  std::string children = ReadProcFile(
      wrapper->pid(), ("task/" + std::to_string(wrapper->pid()) + "/children").c_str());
  if (children.empty()) {
    const std::optional<int> status = wrapper->WaitExit(kBound);
    GTEST_SKIP() << "cannot make a PID namespace here (unshare status " << status.value_or(-1)
                 << "): " << wrapper->Stderr();
  }
  const pid_t agent = std::stoi(children);
  const std::string status = ReadProcFile(agent, "status");
  ASSERT_THAT(status, ::testing::HasSubstr("\nNSpid:\t" + std::to_string(agent) + "\t1\n"));
  ASSERT_EQ(kill(agent, SIGTERM), 0);
  // unshare ends with the status of its child.
  EXPECT_EQ(wrapper->WaitExit(kBound), 0);
  ExpectWholeLines(wrapper->Stderr());
}

TEST_F(SignalsE2eTest, HupReexecutesInPlaceWithTheNewConfiguration) {
  const std::string first = UniqueToken();
  const std::string second = UniqueToken();
  WriteFile(work() + "/thrum.yaml", "process:\n  condition: " + first + "\n");
  auto agent = StartAgent({"start", "a word"}, StandinVars({}));
  ASSERT_TRUE(agent);
  ASSERT_TRUE(WaitForLog(*agent, [&](const auto& lines) {
    return HasLine(lines, ProcessStart(first));
  })) << agent->Stderr();
  const std::string cmdline = ReadProcFile(agent->pid(), "cmdline");
  const std::string environ = ReadProcFile(agent->pid(), "environ");

  WriteFile(work() + "/thrum.yaml", "process:\n  condition: " + second + "\n");
  ASSERT_EQ(kill(agent->pid(), SIGHUP), 0);
  ASSERT_TRUE(WaitForLog(*agent, [&](const auto& lines) {
    return HasLine(lines, ProcessStart(second));
  })) << agent->Stderr();

  // The same process, still running, with the same arguments and environment.
  EXPECT_FALSE(agent->WaitExit(std::chrono::milliseconds(0)));
  EXPECT_EQ(ReadProcFile(agent->pid(), "cmdline"), cmdline);
  EXPECT_EQ(ReadProcFile(agent->pid(), "environ"), environ);
  const std::vector<std::string> lines = LogLines(agent->Stderr());
  EXPECT_TRUE(HasLine(lines, kReloadLine)) << agent->Stderr();
  EXPECT_EQ(RequestsTo(CurrentRecord(), kLookupPath).size(), 2u);

  // A configuration that has become invalid fails as at any start.
  WriteFile(work() + "/thrum.yaml", "process:\n  condition: \"(\"\n");
  ASSERT_EQ(kill(agent->pid(), SIGHUP), 0);
  EXPECT_EQ(agent->WaitExit(kBound), 1);
  EXPECT_THAT(agent->Stderr(), EndsWith("Invalid regular expression: (. missing ): ("));
}

// A thread blocked on a full standard output or error (a reader that stopped
// reading, a stalled journal) holds stdio's or the logger's lock; neither a stop
// nor a reload followed by a stop may wait for it.
TEST_F(SignalsE2eTest, StopAndReloadNeverWaitForABlockedStream) {
  struct Case {
    const char* name;
    bool stdout_full;
    bool reload_first;
  } cases[] = {
      {"stdout, TERM", true, false},
      {"stdout, HUP then TERM", true, true},
      {"stderr, TERM", false, false},
      {"stderr, HUP then TERM", false, true},
  };
  for (const Case& c : cases) {
    FullPipe full;
    ASSERT_GE(full.fds[1], 0);
    // No configuration file: the agent prints that on standard output, and logs
    // on standard error.
    ChildOptions options{.program = AgentBinary(),
                         .argv = {AgentBinary(), "start"},
                         .env = Environment(StandinVars({{"THRUM_PROCESS_CONDITION", "."}})),
                         .cwd = work()};
    (c.stdout_full ? options.stdout_fd : options.stderr_fd) = full.fds[1];
    auto started = ChildProcess::Start(options);
    ASSERT_FALSE(started.err) << started.err.message();
    ChildProcess& agent = *started.value;
    ASSERT_TRUE(WaitUntilBlockedOnAPipe(agent.pid())) << c.name;
    if (c.reload_first) {
      ASSERT_EQ(kill(agent.pid(), SIGHUP), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    EXPECT_EQ(agent.WaitExit(kStopBound), 0) << c.name;
  }
}

// A reload sent at once after a start (systemctl start, then reload) must find
// the signal blocked, never its default action, which ends the process. A
// preloaded library marks the moment the loader is done; the signal then comes
// while the libraries and the program start up.
TEST_F(SignalsE2eTest, HupRightAfterTheStartNeverKills) {
  // ASan's runtime must otherwise be the first library loaded.
  std::string asan_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  asan_options += (asan_options.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
  const Vars vars = StandinVars({{"THRUM_PROCESS_CONDITION", "."},
                                 {"LD_PRELOAD", THRUM_START_PROBE},
                                 {"ASAN_OPTIONS", asan_options}});
  for (int run = 0; run < 20; ++run) {
    auto agent = StartAgent({"start"}, vars);
    ASSERT_TRUE(agent);
    ASSERT_TRUE(agent->WaitForOutput(
        [](const std::string&, const std::string& err) { return err.starts_with("start-probe\n"); },
        kBound))
        << agent->Stderr();
    ASSERT_EQ(kill(agent->pid(), SIGHUP), 0);
    // The reload runs again in place; it must still be there to be stopped.
    ASSERT_TRUE(WaitForLog(*agent, [](const auto& lines) { return HasLine(lines, kReloadLine); }))
        << "run " << run << ": " << agent->Stderr();
    ASSERT_EQ(kill(agent->pid(), SIGTERM), 0);
    EXPECT_EQ(agent->WaitExit(kBound), 0) << "run " << run << ": " << agent->Stderr();
  }
}

// A reload that cannot execute the agent again leaves it running as it was: it
// says why, and tells the service manager it is ready once more.
TEST_F(SignalsE2eTest, AFailedReloadGoesOnAsBefore) {
  const std::string socket = "@thrum-e2e-reload-" + std::to_string(getpid());
  testutil::DatagramSink sink(socket);
  ASSERT_TRUE(sink.bound());
  // A copy of the agent, which loses its execute bits once it runs.
  const std::string copy = work() + "/thrum-copy";
  ASSERT_TRUE(std::filesystem::copy_file(AgentBinary(), copy));
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  auto agent = StartAgentWith(
      {.binary = copy}, {"start"},
      StandinVars({{"NOTIFY_SOCKET", socket}, {"THRUM_PROCESS_CONDITION", UniqueToken()}}));
  ASSERT_TRUE(agent);
  // The next notification but the loops' status lines.
  const auto next = [&] {
    for (;;) {
      std::optional<std::string> d = sink.Wait(kBound);
      if (!d) return std::string("(none)");
      if (!d->starts_with("STATUS=")) return *d;
    }
  };
  ASSERT_EQ(next(), "READY=1") << agent->Stderr();
  ASSERT_EQ(chmod(copy.c_str(), 0644), 0);

  ASSERT_EQ(kill(agent->pid(), SIGHUP), 0);
  EXPECT_THAT(next(), ::testing::StartsWith("RELOADING=1\nMONOTONIC_USEC="));
  EXPECT_EQ(next(), "READY=1") << agent->Stderr();
  EXPECT_TRUE(WaitForLog(*agent, [](const auto& lines) {
    return HasLine(
        lines, R"(level=error msg="Failed to reload. re-exec /proc/self/exe: permission denied")");
  })) << agent->Stderr();
  // Still the first run: no second start, no second lookup.
  EXPECT_FALSE(agent->WaitExit(std::chrono::milliseconds(0)));
  EXPECT_EQ(RequestsTo(CurrentRecord(), kLookupPath).size(), 1u);
  EXPECT_EQ(agent->Stop(), 0);
}

}  // namespace
}  // namespace thrum::e2e
