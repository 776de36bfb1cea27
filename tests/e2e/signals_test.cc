// `thrum start` and the signals that stop and reload it: a stop ends it at once
// with status 0, even during a request and as the first process of a PID
// namespace; a reload executes it again in place with a re-read configuration.
#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>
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

}  // namespace
}  // namespace thrum::e2e
