// A FIFO where the agent expects a regular file: a configuration file in the
// working directory, or a process's files in a HOST_PROC tree. Each is reported
// like an unreadable file and none stalls the agent; every wait is bounded, so a
// regression fails instead of hanging.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/e2e/agent_fixture.h"

namespace thrum::e2e {
namespace {

using namespace std::string_literals;

using ::testing::Contains;
using ::testing::HasSubstr;

using SpecialFilesE2eTest = AgentTest;

// A failed mkfifo is reported with the path; since ASSERT_EQ returns only from this helper, the
// calling test goes on after it.
void MakeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

TEST_F(SpecialFilesE2eTest, FifoConfigFileIsReportedAndSkipped) {
  // Nothing ever opens this FIFO's write end, so a reader that opened it would wait. Each wait
  // below is bounded, so a stall shows up as a failure.
  MakeFifo(work() + "/thrum.toml");
  // A memory threshold supplies the one condition a start needs; without any condition the start
  // ends with the fatal condition text instead.
  auto agent = StartAgent({"start"}, StandinVars({{"THRUM_METRICS_MEMORY", "0"}}));
  ASSERT_TRUE(agent);
  // A usage request shows that the agent got past its configuration and into its loops.
  WaitForRecord([](const Record& r) { return RequestsTo(r, kUsagePath).size() >= 1; });
  agent->Stop();
  // The skipped file is reported on standard output, not in the log on standard error.
  EXPECT_THAT(agent->Stdout(), HasSubstr("thrum.toml: not a regular file\n"));
}

TEST_F(SpecialFilesE2eTest, FifoProductConfigDoesNotStallHelp) {
  // The same FIFO check must hold for help: it exits 0 within kBound and still prints its usage.
  MakeFifo(work() + "/vantrel.json");
  auto agent = StartAgent({"help"}, {});
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->WaitExit(kBound), 0);
  EXPECT_THAT(agent->Stdout(), HasSubstr("Usage:"));
}

TEST_F(SpecialFilesE2eTest, FifoProcessFilesAreThoseProcessesErrors) {
  const std::string token = UniqueToken();
  auto fifo_status = StartDecoy(token + "a");
  auto fifo_cmdline = StartDecoy(token + "b");
  auto plain = StartDecoy(token);
  ASSERT_TRUE(fifo_status && fifo_cmdline && plain);
  // The fake tree is keyed by the real decoys' pids, so each directory names a live process.
  const std::string proc = work() + "/proc";
  const auto dir = [&](const ChildProcess& p) { return proc + "/" + std::to_string(p.pid()); };
  for (const auto* p : {fifo_status.get(), fifo_cmdline.get(), plain.get()}) {
    std::filesystem::create_directories(dir(*p));
  }
  MakeFifo(dir(*fifo_status) + "/status");
  // The length argument keeps the trailing NUL, which the C-string constructor would drop.
  WriteFile(dir(*fifo_status) + "/cmdline", std::string("sleep\0", 6));
  WriteFile(dir(*fifo_cmdline) + "/status", "Name:\tsleep\n");
  MakeFifo(dir(*fifo_cmdline) + "/cmdline");
  WriteFile(dir(*plain) + "/status", "Name:\tsleep\n");
  // The s suffix makes each literal a std::string, so its embedded NULs survive the concatenation.
  WriteFile(dir(*plain) + "/cmdline", "sleep\0"s + token + "\0300\0"s);

  auto agent =
      StartAgent({"start"}, StandinVars({{"HOST_PROC", proc}, {"THRUM_PROCESS_CONDITION", token}}));
  ASSERT_TRUE(agent);
  WaitForRecord([](const Record& r) { return RequestsTo(r, kUsagePath).size() >= 1; });
  // Both errors must appear on one log line.
  ASSERT_TRUE(WaitForLog(*agent, [&](const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      if (line.find(dir(*fifo_status) + "/status: not a regular file") != std::string::npos &&
          line.find(dir(*fifo_cmdline) + "/cmdline: not a regular file") != std::string::npos) {
        return true;
      }
    }
    return false;
  })) << agent->Stderr();
  agent->Stop();
  // The plain decoy still matches, so a FIFO in one process's files does not stop the scan of the
  // others.
  EXPECT_THAT(LogLines(agent->Stderr()),
              Contains(HasSubstr("Found a process match\" Cmd=\"sleep sleep " + token)));
}

}  // namespace
}  // namespace thrum::e2e
