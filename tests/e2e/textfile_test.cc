// `thrum start` with and without THRUM_TEXTFILE: the file's counters follow the
// heartbeats the stand-in received, a path the agent cannot keep is one warning
// and no more, and without the setting nothing is written.
#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/agent_fixture.h"

namespace thrum::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Answers a request to the usage path with status 500 and an unsuccessful envelope; the first test
// relies on this to get exactly one failed and one sent heartbeat out of its two.
constexpr char kRefuseOneBeat[] =
    R"({"path": "/internal/services/usage", "status": 500,
        "envelope": {"success": false, "errors": ["Unknown service"]}})";

// Reads the whole file into a string; a missing or unreadable file gives an empty string, which
// WaitForFile simply treats as not yet holding the lines.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists a directory's names without "." and ".."; a directory that cannot be opened gives an empty
// list, so an absent directory and an empty one look alike here.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// Polls `path` until it holds every one of `lines`; its last content.
std::string WaitForFile(const std::string& path, const std::vector<std::string>& lines) {
  // Returns as soon as every line is present, re-reading every 50 ms; once kBound has passed it
  // returns the last read instead of failing, so the EXPECTs below report what was missing.
  std::string text;
  for (auto end = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    text = Slurp(path);
    bool all = true;
    for (const std::string& l : lines) all = all && text.find(l) != std::string::npos;
    if (all) return text;
  }
  return text;
}

using TextfileE2eTest = AgentTest;

// Two matches in one check: one heartbeat refused, one accepted.
TEST_F(TextfileE2eTest, CountsTheHeartbeatsTheApiReceived) {
  // A false result from AddRules means the rule was taken; the test cannot show a refused beat
  // without it.
  ASSERT_FALSE(standin().AddRules(kRefuseOneBeat));
  const std::string token = UniqueToken();
  // Two decoys carry the token, so the process condition matches twice, which the matches gauge
  // below must show as 2.
  auto a = StartDecoy(token + "-a");
  auto b = StartDecoy(token + "-b");
  ASSERT_TRUE(a && b);
  const std::string dir = work() + "/textfile";
  // The directory must exist before the agent starts; the second test covers the case where it
  // does not.
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  auto agent = StartAgent({"start"}, StandinVars({{"THRUM_PROCESS_CONDITION", token},
                                                  {"THRUM_TEXTFILE", dir + "/thrum.prom"}}));
  ASSERT_TRUE(agent);
  // The requests come first and the file is awaited after, since the counters may be written some
  // time after the heartbeats are sent.
  WaitForRecord([](const Record& r) { return RequestsTo(r, kUsagePath).size() >= 2; });
  const std::string text = WaitForFile(
      dir + "/thrum.prom", {"thrum_heartbeats_total{loop=\"process\",result=\"sent\"} 1\n",
                            "thrum_heartbeats_total{loop=\"process\",result=\"failed\"} 1\n"});
  agent->Stop();
  EXPECT_THAT(text, HasSubstr("thrum_heartbeats_total{loop=\"process\",result=\"sent\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("thrum_heartbeats_total{loop=\"process\",result=\"failed\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("thrum_matches{loop=\"process\"} 2\n"));
  EXPECT_THAT(text, HasSubstr("thrum_loop_stalled{loop=\"process\"} 0\n"));
  // Exactly two usage requests, so the two counters of 1 account for every heartbeat the API
  // received.
  EXPECT_EQ(RequestsTo(CurrentRecord(), kUsagePath).size(), 2u);
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/thrum.prom").c_str(), &st), 0);
  // The mask keeps the permission bits and setuid, setgid and sticky bits, so the file must be
  // exactly 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Only thrum.prom may remain, so no other file is left beside it in the directory.
  EXPECT_THAT(Entries(dir), ::testing::ElementsAre("thrum.prom"));
  EXPECT_THAT(LogLines(agent->Stderr()), Not(Contains(HasSubstr("level=warning"))));
}

TEST_F(TextfileE2eTest, APathItCannotKeepIsOneWarningAndTheAgentBeatsOn) {
  const std::string token = UniqueToken();
  auto decoy = StartDecoy(token);
  ASSERT_TRUE(decoy);
  // The parent directory "none" is never created, so each write fails the same way.
  const std::string path = work() + "/none/thrum.prom";
  auto agent = StartAgent(
      {"start"}, StandinVars({{"THRUM_PROCESS_CONDITION", token}, {"THRUM_TEXTFILE", path}}));
  ASSERT_TRUE(agent);
  WaitForRecord([](const Record& r) { return RequestsTo(r, kUsagePath).size() >= 1; });
  // The extra time allows further write attempts, so a warning repeated per attempt would show up
  // as more than one line.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a write or two more
  agent->Stop();
  std::vector<std::string> warnings;
  for (const std::string& l : LogLines(agent->Stderr())) {
    if (l.find("level=warning") != std::string::npos) warnings.push_back(l);
  }
  // A single expected element: exactly one warning, naming the path and its missing directory.
  EXPECT_THAT(warnings,
              ::testing::ElementsAre("level=warning msg=\"THRUM_TEXTFILE " + path + ": directory " +
                                     work() + "/none: no such file or directory\""));
}

TEST_F(TextfileE2eTest, WithoutTheSettingNothingIsWritten) {
  const std::string token = UniqueToken();
  auto decoy = StartDecoy(token);
  ASSERT_TRUE(decoy);
  auto agent = StartAgent({"start"}, StandinVars({{"THRUM_PROCESS_CONDITION", token}}));
  ASSERT_TRUE(agent);
  WaitForRecord([](const Record& r) { return RequestsTo(r, kUsagePath).size() >= 1; });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  agent->Stop();
  // Neither work() nor home() may gain any entry when THRUM_TEXTFILE is unset.
  EXPECT_THAT(Entries(work()), IsEmpty());
  EXPECT_THAT(Entries(home()), IsEmpty());
}

}  // namespace
}  // namespace thrum::e2e
