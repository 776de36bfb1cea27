// Standard error as the journal: when JOURNAL_STREAM names the agent's standard
// error, each line (and the fatal text) begins with its syslog priority, which
// the journal strips; anywhere else the output is unchanged.
#include <string>

#include "tests/e2e/agent_fixture.h"

namespace thrum::e2e {
namespace {

constexpr char kNoCondition[] = "Atleast one of memory/cpu/processConditon should be configured";

class JournalE2eTest : public AgentTest {
 protected:
  // Runs `thrum start` through a shell that sets JOURNAL_STREAM to the device and
  // inode of the agent's standard error (plus `inode_offset`, to name another
  // stream) and waits for its exit status.
  std::unique_ptr<ChildProcess> RunWithStream(int inode_offset, const Vars& vars) {
    const std::string script =
        "set -e; dev=$(stat -L -c %d /proc/self/fd/2); ino=$(stat -L -c %i /proc/self/fd/2); "
        "export JOURNAL_STREAM=$dev:$((ino + " +
        std::to_string(inode_offset) + ")); exec \"$0\" start";
    ChildOptions options{.program = "/bin/sh",
                         .argv = {"sh", "-c", script, AgentBinary()},
                         .env = Environment(vars),
                         .cwd = work()};
    auto started = ChildProcess::Start(options);
    EXPECT_FALSE(started.err) << started.err.message();
    return std::move(started.value);
  }
};

TEST_F(JournalE2eTest, FatalTextGetsTheErrorPriorityOnlyInTheJournal) {
  for (const int offset : {0, 1}) {
    auto agent = RunWithStream(offset, {});
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->WaitExit(kBound), 1);
    EXPECT_EQ(agent->Stderr(), (offset == 0 ? "<3>" : "") + std::string(kNoCondition));
  }
}

TEST_F(JournalE2eTest, LogLinesGetTheirPriorityOnlyInTheJournal) {
  ASSERT_FALSE(standin().SetServices("[]"));
  for (const int offset : {0, 1}) {
    auto agent = RunWithStream(offset, StandinVars({{"THRUM_PROCESS_CONDITION", "."}}));
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->WaitExit(kBound), 1);
    const std::string want = R"( level=error msg="could not find rule for hostname web-1")";
    const std::string err = agent->Stderr();
    EXPECT_EQ(err.starts_with("<3>time="), offset == 0) << err;
    EXPECT_TRUE(err.ends_with(want + "\n")) << err;
  }
}

}  // namespace
}  // namespace thrum::e2e
