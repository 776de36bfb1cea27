// `thrum start` against the stand-in: matches turn into heartbeats.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/agent_fixture.h"

namespace thrum::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::Optional;
using ::testing::UnorderedElementsAre;

// The lookup payload: a first definition whose re-encoding differs from its text
// (key case and order, an unknown key, a missing time, an offset of zero, a
// trailing zero in a fraction, characters that must be escaped, null list
// elements), and a second one that must never be used.
constexpr char kServices[] = R"([
  {"ID": 12, "name": "shop <b>&\"co\"</b>", "kind": "instance", "Idle_Time_Mins": 15,
   "host_name": "web-1", "custom_domains": null, "match_all_subdomains": true,
   "disabled": false, "created_by": "ops\u2028team\tA", "extra": {"ignored": [1, 2]},
   "routing": {"ports": [{"protocol": "http", "port": 80, "target_port": 8080,
                          "routing_rules": [{"path_match": "/api"}, null]}, null],
               "lb": null},
   "health_check": {"protocol": "http", "path": "/healthz", "port": 8080,
                    "timeout": 5000000000},
   "created_at": "2021-05-01T10:00:00.120+00:00", "account_identifier": "acc-1"},
  {"id": 13, "name": "second"}
])";

// The usage update for the first definition of kServices, byte for byte.
constexpr char kBeatBody[] =
    R"({"path":"BEAT","service":{"id":12,"name":"shop \u003cb\u003e\u0026\"co\"\u003c/b\u003e",)"
    R"("kind":"instance","idle_time_mins":15,"host_name":"web-1","custom_domains":null,)"
    R"("match_all_subdomains":true,"disabled":false,"created_by":"ops\u2028team\tA",)"
    R"("routing":{"instance":null,"lb":null,"ports":[{"protocol":"http","target_protocol":"",)"
    R"("port":80,"target_port":8080,"server_name":"","action":"","redirect_url":"",)"
    R"("routing_rules":[{"path_match":"/api"},null]},null]},"health_check":{"protocol":"http",)"
    R"("path":"/healthz","port":8080,"timeout":5000000000},)"
    R"("created_at":"2021-05-01T10:00:00.12Z","updated_at":"0001-01-01T00:00:00Z",)"
    R"("account_identifier":"acc-1"}})";

constexpr char kRefuseOneBeat[] =
    R"({"path": "/internal/services/usage", "status": 500,
        "envelope": {"success": false, "errors": ["Unknown service"]}})";

constexpr char kBeatRefused[] =
    R"(level=error msg="Failed to update service usage. Error processing request. [Unknown service]")";

std::string ProcessStart(const std::string& exp) {
  return R"(level=info msg="Starting process watch" exp=)" + exp;
}

std::string ProcessMatch(const std::string& exp, const ChildProcess& decoy,
                         const std::string& name) {
  return R"(level=info msg="Found a process match" Cmd="sleep )" + name + R"( 300" exp=)" + exp +
         " pid=" + std::to_string(decoy.pid());
}

// The agent's log lines, without errors about processes that vanished during a
// scan.
std::vector<std::string> ProcessLog(const ChildProcess& agent) {
  return WithoutVanishedProcesses(LogLines(agent.Stderr()));
}

size_t BeatCount(const Record& record) { return RequestsTo(record, kUsagePath).size(); }

class HeartbeatE2eTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    ASSERT_FALSE(standin().SetServices(kServices));
  }

  // Checks that `beats` are usage updates for the first definition.
  static void ExpectBeats(const Record& beats, const std::string& account_query) {
    for (const RecordedRequest& beat : beats) {
      EXPECT_EQ(beat.method, "POST");
      EXPECT_EQ(beat.query, account_query);
      EXPECT_THAT(beat.Header("X-Api-Key"), Optional(std::string()));
      EXPECT_THAT(beat.Header("Content-Type"), Optional(std::string("application/json")));
      EXPECT_EQ(beat.body, kBeatBody);
    }
  }
};

TEST_F(HeartbeatE2eTest, EachMatchingProcessSendsOneBeat) {
  const std::string token = UniqueToken();
  const std::string name_a = token + "-a", name_b = token + "-b";
  auto decoy_a = StartDecoy(name_a);
  auto decoy_b = StartDecoy(name_b);
  ASSERT_TRUE(decoy_a && decoy_b);
  auto agent = StartAgent({"start"}, StandinVars({{"THRUM_PROCESS_CONDITION", token},
                                                  {"THRUM_RULEHOSTNAME", "web 1/a"},
                                                  {"THRUM_ACCOUNTID", "a&b"}}));
  ASSERT_TRUE(agent);
  WaitForRecord([](const Record& r) { return BeatCount(r) >= 2; });
  agent->Stop();

  // Matches come in ascending order of process id.
  std::vector<std::string> expected = {ProcessMatch(token, *decoy_a, name_a),
                                       ProcessMatch(token, *decoy_b, name_b)};
  if (decoy_b->pid() < decoy_a->pid()) std::swap(expected[0], expected[1]);
  expected.insert(expected.begin(), ProcessStart(token));
  EXPECT_EQ(ProcessLog(*agent), expected);

  const Record record = CurrentRecord();
  ASSERT_EQ(record.size(), 3u);
  const RecordedRequest& lookup = record[0];
  EXPECT_EQ(lookup.method, "GET");
  EXPECT_EQ(lookup.path, kLookupPath);
  EXPECT_EQ(lookup.query, "accountIdentifier=a%26b&host_name=web+1%2Fa");
  EXPECT_EQ(lookup.body, "");
  EXPECT_THAT(lookup.Header("X-Api-Key"), Optional(std::string()));
  EXPECT_THAT(lookup.Header("Content-Type"), Optional(std::string("application/json")));
  const Record beats = RequestsTo(record, kUsagePath);
  EXPECT_EQ(beats.size(), 2u);
  ExpectBeats(beats, "accountIdentifier=a%26b");
}

struct ResourceCase {
  const char* name;
  Vars vars;
  std::string start_line;
  std::string match_pattern;  // ECMAScript regular expression
};

void PrintTo(const ResourceCase& c, std::ostream* os) { *os << c.name; }

class ResourceLoopE2eTest : public HeartbeatE2eTest,
                            public ::testing::WithParamInterface<ResourceCase> {};

TEST_P(ResourceLoopE2eTest, ReadingAtOrAboveThresholdSendsABeat) {
  auto agent = StartAgent({"start"}, StandinVars(GetParam().vars));
  ASSERT_TRUE(agent);
  WaitForRecord([](const Record& r) { return BeatCount(r) >= 1; });
  LetQuietWindowPass();  // time for a wrong second heartbeat to show
  agent->Stop();

  const std::vector<std::string> lines = LogLines(agent->Stderr());
  ASSERT_EQ(lines.size(), 2u) << agent->Stderr();
  EXPECT_EQ(lines[0], GetParam().start_line);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(GetParam().match_pattern))) << lines[1];
  const Record record = CurrentRecord();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0].path, kLookupPath);
  ExpectBeats(RequestsTo(record, kUsagePath), "accountIdentifier=acc-1");
}

// A number as the log writes a double: shortest form, exponent for small and
// large magnitudes.
#define NUM R"(-?\d+(\.\d+)?(e[-+]\d+)?)"

INSTANTIATE_TEST_SUITE_P(
    Thresholds, ResourceLoopE2eTest,
    ::testing::Values(
        ResourceCase{"MemoryZero",
                     {{"THRUM_METRICS_MEMORY", "0"}},
                     R"(level=info msg="Starting metrics watch" cpu= mem=0)",
                     R"(level=info msg="usage is above the threshold" cpu="<nil>" mem=0 )"
                     R"(memory="&\{\d+ \d+ \d+ \d+\}")"},
        ResourceCase{"CpuZero",
                     {{"THRUM_METRICS_CPU", "0"}},
                     R"(level=info msg="Starting metrics watch" cpu=0 mem=)",
                     R"(level=info msg="usage is above the threshold" cpu="&\{)" NUM " " NUM " " NUM
                     R"(\}" mem= memory="<nil>")"}),
    [](const auto& info) { return std::string(info.param.name); });

#undef NUM

TEST_F(HeartbeatE2eTest, BothLoopsBeatWithTheSameDefinition) {
  const std::string token = UniqueToken();
  auto decoy = StartDecoy(token);
  ASSERT_TRUE(decoy);
  auto agent = StartAgent(
      {"start"}, StandinVars({{"THRUM_PROCESS_CONDITION", token}, {"THRUM_METRICS_MEMORY", "0"}}));
  ASSERT_TRUE(agent);
  WaitForRecord([](const Record& r) { return BeatCount(r) >= 2; });
  LetQuietWindowPass();  // time for a wrong third heartbeat to show
  agent->Stop();

  EXPECT_THAT(ProcessLog(*agent),
              UnorderedElementsAre(R"(level=info msg="Starting metrics watch" cpu= mem=0)",
                                   MatchesRegex(R"(level=info msg="usage is above the threshold" )"
                                                R"(cpu="<nil>" mem=0 memory="&\{[0-9 ]+\}")"),
                                   ProcessStart(token), ProcessMatch(token, *decoy, token)));
  const Record record = CurrentRecord();
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(RequestsTo(record, kLookupPath).size(), 1u);
  EXPECT_EQ(record[0].path, kLookupPath);
  ExpectBeats(RequestsTo(record, kUsagePath), "accountIdentifier=acc-1");
}

TEST_F(HeartbeatE2eTest, AHugeLookupAnswerStillGivesTheFirstDefinition) {
  // About 29 MiB of definitions, under the 32 MiB body bound: the first is used.
  std::string huge(kServices);
  huge.resize(huge.rfind(']'));
  const std::string other =
      R"(,{"id": 13, "name": "second", "created_by": ")" + std::string(300, 'x') + "\"}";
  while (huge.size() < (29u << 20)) huge += other;
  huge += "]";
  ASSERT_FALSE(standin().SetServices(huge));
  const std::string token = UniqueToken();
  auto decoy = StartDecoy(token);
  ASSERT_TRUE(decoy);
  auto agent = StartAgent({"start"}, StandinVars({{"THRUM_PROCESS_CONDITION", token}}));
  ASSERT_TRUE(agent);
  const Record record =
      WaitForRecord([](const Record& r) { return BeatCount(r) >= 1; }, kNextCycleBound);
  agent->Stop();
  ASSERT_GE(BeatCount(record), 1u) << agent->Stderr();
  ExpectBeats(RequestsTo(record, kUsagePath), "accountIdentifier=acc-1");
}

TEST_F(HeartbeatE2eTest, RefusedBeatIsLoggedAndTheNextMatchSendsAgain) {
  ASSERT_FALSE(standin().AddRules(kRefuseOneBeat));
  const std::string token = UniqueToken();
  const std::string name_a = token + "-a", name_b = token + "-b";
  auto decoy_a = StartDecoy(name_a);
  auto decoy_b = StartDecoy(name_b);
  ASSERT_TRUE(decoy_a && decoy_b);
  auto agent = StartAgent({"start"}, StandinVars({{"THRUM_PROCESS_CONDITION", token}}));
  ASSERT_TRUE(agent);
  WaitForRecord([](const Record& r) { return BeatCount(r) >= 2; });
  agent->Stop();

  std::vector<std::string> matches = {ProcessMatch(token, *decoy_a, name_a),
                                      ProcessMatch(token, *decoy_b, name_b)};
  if (decoy_b->pid() < decoy_a->pid()) std::swap(matches[0], matches[1]);
  EXPECT_THAT(ProcessLog(*agent),
              ElementsAre(ProcessStart(token), matches[0], kBeatRefused, matches[1]));
  const Record beats = RequestsTo(CurrentRecord(), kUsagePath);
  EXPECT_EQ(beats.size(), 2u);
  ExpectBeats(beats, "accountIdentifier=acc-1");
}

// Waits for the watcher's second cycle, about 30 s after the first.
TEST_F(HeartbeatE2eTest, NextCycleBeatsAgainAfterARefusal) {
  ASSERT_FALSE(standin().AddRules(kRefuseOneBeat));
  const std::string token = UniqueToken();
  auto decoy = StartDecoy(token);
  ASSERT_TRUE(decoy);
  auto agent = StartAgent({"start"}, StandinVars({{"THRUM_PROCESS_CONDITION", token}}));
  ASSERT_TRUE(agent);
  ASSERT_TRUE(WaitForLog(*agent, [](const auto& lines) { return HasLine(lines, kBeatRefused); }))
      << agent->Stderr();
  WaitForRecord([](const Record& r) { return BeatCount(r) >= 2; }, kNextCycleBound);
  agent->Stop();

  const std::string match = ProcessMatch(token, *decoy, token);
  EXPECT_THAT(ProcessLog(*agent), ElementsAre(ProcessStart(token), match, kBeatRefused, match));
  const Record beats = RequestsTo(CurrentRecord(), kUsagePath);
  EXPECT_EQ(beats.size(), 2u);
  ExpectBeats(beats, "accountIdentifier=acc-1");
}

// The agent's own command line matches the expression (through the path of its
// configuration file); a decoy that matches too shows that the scan was made.
// A process that has ended but was never reaped (a zombie) runs nothing: its
// name matches, yet it gets no heartbeat, while a live namesake does.
TEST_F(HeartbeatE2eTest, AZombieIsNoMatch) {
  const std::string name = UniqueToken().substr(0, 15);
  Zombie zombie(name);
  ASSERT_GT(zombie.pid(), 0);
  auto decoy = StartDecoy(name + "-live");
  ASSERT_TRUE(decoy);
  auto agent = StartAgent({"start"}, StandinVars({{"THRUM_PROCESS_CONDITION", name}}));
  ASSERT_TRUE(agent);
  WaitForRecord([](const Record& r) { return BeatCount(r) >= 1; });
  LetQuietWindowPass();
  agent->Stop();
  EXPECT_EQ(
      ProcessLog(*agent),
      (std::vector<std::string>{ProcessStart(name), ProcessMatch(name, *decoy, name + "-live")}));
  EXPECT_EQ(BeatCount(CurrentRecord()), 1u);
}

TEST_F(HeartbeatE2eTest, AgentNeverMatchesItself) {
  const std::string token = UniqueToken();
  const std::string config = work() + "/" + token + ".yaml";
  WriteFile(config, "accountID: acc-1\n");
  // The agent's pid is taken before the decoy's, so the scan reaches the agent
  // before the decoy: once the decoy's match is logged, a match of the agent
  // itself would have been logged before it. Where the process ids wrapped
  // around between the two, the pair is started again, past the wrap.
  std::unique_ptr<ChildProcess> agent;
  std::unique_ptr<ChildProcess> decoy;
  for (int attempt = 0; attempt < 3 && (!decoy || decoy->pid() < agent->pid()); ++attempt) {
    decoy.reset();
    agent = StartAgent({"--config", config, "start"},
                       StandinVars({{"THRUM_PROCESS_CONDITION", token}}), /*held=*/true);
    ASSERT_TRUE(agent);
    decoy = StartDecoy(token + "-decoy");
    ASSERT_TRUE(decoy);
  }
  ASSERT_GT(decoy->pid(), agent->pid()) << "process ids wrapped around at every attempt";
  ASSERT_FALSE(agent->Release());
  const std::string match = ProcessMatch(token, *decoy, token + "-decoy");
  ASSERT_TRUE(WaitForLog(*agent, [&](const auto& lines) { return HasLine(lines, match); }))
      << agent->Stderr();

  std::ifstream cmdline("/proc/" + std::to_string(agent->pid()) + "/cmdline");
  const std::string own(std::istreambuf_iterator<char>(cmdline), {});
  ASSERT_NE(own.find(token), std::string::npos) << "the agent's command line does not match";
  WaitForRecord([](const Record& r) { return BeatCount(r) >= 1; });
  agent->Stop();

  EXPECT_THAT(ProcessLog(*agent), ElementsAre(ProcessStart(token), match));
  EXPECT_EQ(BeatCount(CurrentRecord()), 1u);
}

}  // namespace
}  // namespace thrum::e2e
