// `thrum start` in a hostile setting: closed standard descriptors, limits on
// threads and memory, an unprivileged user.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/agent_fixture.h"

namespace thrum::e2e {
namespace {

size_t BeatCount(const Record& record) { return RequestsTo(record, kUsagePath).size(); }

std::string FdTarget(pid_t pid, int fd) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  return ec ? "(" + ec.message() + ")" : target.string();
}

using HostileStartE2eTest = AgentTest;

// Started without standard input, output and error (as some supervisors do), the
// agent keeps its sockets off descriptors 0, 1 and 2, so no log line goes into an
// API connection. Bounded: a regression fails after kBound, it does not hang.
TEST_F(HostileStartE2eTest, ClosedStandardDescriptorsAreNeverTakenBySockets) {
  const std::string token = UniqueToken();
  auto decoy = StartDecoy(token);
  ASSERT_TRUE(decoy);
  auto agent = StartAgentWith(
      {.closed_fds = {0, 1, 2}}, {"start"},
      StandinVars({{"THRUM_METRICS_MEMORY", "0"}, {"THRUM_PROCESS_CONDITION", token}}));
  ASSERT_TRUE(agent);

  // Both loops log a match and send a heartbeat in their first cycle.
  const Record record = WaitForRecord([](const Record& r) { return BeatCount(r) >= 2; });
  EXPECT_EQ(BeatCount(record), 2u);
  for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(FdTarget(agent->pid(), fd), "/dev/null") << fd;
  for (const RecordedRequest& r : record) {
    EXPECT_TRUE(r.path == kUsagePath || r.path == kLookupPath) << r.target;
  }
  Result<testutil::StandinStats> stats = standin().Stats();
  ASSERT_FALSE(stats.err);
  EXPECT_EQ(stats.value.requests, static_cast<int>(record.size()));
}

}  // namespace
}  // namespace thrum::e2e
