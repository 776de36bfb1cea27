// thrum-check against `thrum start`: for the same files, flags and environment
// they agree on the effective settings, and thrum-check sends nothing to the API
// unless --lookup asks for the lookup.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/e2e/agent_fixture.h"

namespace thrum::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

std::string CheckBinary() {
  const char* binary = std::getenv("THRUM_CHECK_BINARY");
  if (binary != nullptr && binary[0] != '\0') return binary;
  return std::filesystem::path(AgentBinary()).parent_path() / "thrum-check";
}

struct CheckRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The settings as `thrum start` shows them: in its lookup request and in the
// start lines of its loops.
struct Seen {
  std::string lookup_path;  // the request path below the stand-in
  std::string query;
  std::string memory = "-", cpu = "-", exp = "-";  // "-": the loop did not start
};

class CheckE2eTest : public AgentTest {
 protected:
  CheckRun RunCheck(const std::vector<std::string>& args, const Vars& vars) {
    ChildOptions options{.program = CheckBinary(),
                         .argv = {CheckBinary()},
                         .env = Environment(vars),
                         .cwd = work(),
                         .held = false};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto started = ChildProcess::Start(options);
    EXPECT_FALSE(started.err) << started.err.message();
    CheckRun run;
    if (!started.value) return run;
    run.status = started.value->WaitExit(kBound).value_or(-1);
    run.out = started.value->Stdout();
    run.err = started.value->Stderr();
    return run;
  }

  // Starts the agent until its loops have said what they watch, then stops it.
  Seen RunAgent(const std::vector<std::string>& args, const Vars& vars, bool metrics,
                bool process) {
    std::vector<std::string> start_args = {"start"};
    start_args.insert(start_args.end(), args.begin(), args.end());
    auto agent = StartAgent(start_args, vars);
    Seen seen;
    if (!agent) return seen;
    auto started = [&](const std::vector<std::string>& lines) {
      auto has = [&](const char* msg) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(msg) != std::string::npos; });
      };
      return (!metrics || has("Starting metrics watch")) &&
             (!process || has("Starting process watch"));
    };
    EXPECT_TRUE(WaitForLog(*agent, started)) << agent->Stdout() << agent->Stderr();
    agent->Stop();
    for (const std::string& line : LogLines(agent->Stderr())) {
      const std::string metrics_start = R"(level=info msg="Starting metrics watch" cpu=)";
      const std::string process_start = R"(level=info msg="Starting process watch" exp=)";
      if (line.starts_with(metrics_start)) {
        const std::string rest = line.substr(metrics_start.size());
        const size_t mem = rest.find(" mem=");
        seen.cpu = rest.substr(0, mem);
        seen.memory = rest.substr(mem + 5);
      } else if (line.starts_with(process_start)) {
        seen.exp = line.substr(process_start.size());
      }
    }
    const Record lookups = CurrentRecord();
    if (!lookups.empty()) {
      seen.lookup_path = lookups[0].path;
      seen.query = lookups[0].query;
    }
    return seen;
  }
};

std::string Value(const nlohmann::json& report, const std::string& key) {
  for (const auto& s : report["settings"]) {
    if (s["key"] == key) return s["value"];
  }
  return "<missing>";
}

std::string Source(const nlohmann::json& report, const std::string& key) {
  for (const auto& s : report["settings"]) {
    if (s["key"] == key) return s["source"]["kind"];
  }
  return "<missing>";
}

// A table of layered configurations: product-wide file, program file in the
// home or working directory, --config, and the environment.
TEST_F(CheckE2eTest, AgreesWithStartOnTheEffectiveSettings) {
  const std::string token = UniqueToken();
  const std::string api_a = standin().Url("/a");
  const std::string api_b = standin().Url("/b");
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // "home/..." or "work/..." -> content
    Vars vars;
    std::vector<std::string> args;
    std::map<std::string, std::string> sources;  // expected source kinds, where it matters
  } cases[] = {
      {"program file in the working directory",
       {{"work/thrum.toml", "apiURL = \"" + api_a +
                                "\"\nruleHostName = \"toml-host\"\naccountID = \"acc-t\"\n"
                                "[metrics]\nmemory = \"999P\"\ncpu = 100000\n"}},
       {},
       {},
       {{"apiURL", "file"}, {"metrics.cpu", "file"}}},
      {"product-wide file serves when no program file is read",
       {{"home/vantrel.yaml", "apiURL: " + api_b + "\nruleHostName: from-vantrel\n"}},
       {{"THRUM_PROCESS_CONDITION", token}},
       {},
       {{"ruleHostName", "file"}, {"process.condition", "environment"}}},
      {"a program file replaces the product-wide contents",
       {{"home/vantrel.yaml", "ruleHostName: from-vantrel\n"},
        {"work/thrum.json",
         "{\"apiURL\": \"" + api_a + "\", \"Metrics\": {\"Memory\": \"2 GiB\"}}"}},
       {},
       {},
       {{"ruleHostName", "default"}}},
      {"the environment over the file; empty variables do not count",
       {{"work/thrum.yaml", "apiURL: " + api_a +
                                "\nruleHostName: file-host\naccountID: file-acc\n"
                                "metrics:\n  cpu: 50\n"}},
       {{"THRUM_APIURL", api_b}, {"THRUM_ACCOUNTID", ""}, {"THRUM_METRICS_CPU", "90.5"}},
       {},
       {{"apiURL", "environment"}, {"accountID", "file"}, {"metrics.cpu", "environment"}}},
      {"--config names the file; the one in the working directory is not read",
       {{"work/thrum.toml", "ruleHostName = \"not-this\"\n"},
        {"work/conf/agent.properties",
         "apiURL=" + api_b + "\nruleHostName=props-host\nprocess.condition=" + token + "\n"}},
       {},
       {"--config", "conf/agent.properties"},
       {{"ruleHostName", "file"}}},
      {"the home directory before the working directory; THRUM_METRICS hides both thresholds",
       {{"home/thrum.yaml", "apiURL: " + api_a +
                                "\nruleHostName: home-host\n"
                                "metrics:\n  memory: 1G\nprocess:\n  condition: " +
                                token + "\n"},
        {"work/thrum.json", "{\"ruleHostName\": \"work-host\"}"}},
       {{"THRUM_METRICS", "x"}},
       {},
       {{"metrics.memory", "environment"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(work());
    std::filesystem::create_directories(work());
    for (const auto& entry : std::filesystem::directory_iterator(home())) {
      std::filesystem::remove_all(entry.path());
    }
    for (const auto& [path, content] : c.files) {
      const std::string full = (path.starts_with("home/") ? home() : work()) + path.substr(4);
      std::filesystem::create_directories(std::filesystem::path(full).parent_path());
      WriteFile(full, content);
    }
    ASSERT_FALSE(standin().Reset());

    const CheckRun check = RunCheck(c.args, c.vars);
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.err, "");
    EXPECT_TRUE(CurrentRecord().empty()) << "thrum-check sent a request without --lookup";
    std::vector<std::string> json_args = c.args;
    json_args.push_back("--json");
    const auto report = nlohmann::json::parse(RunCheck(json_args, c.vars).out);
    for (const auto& [key, source] : c.sources) EXPECT_EQ(Source(report, key), source) << key;

    const std::string memory = Value(report, "metrics.memory");
    const std::string cpu = Value(report, "metrics.cpu");
    const std::string exp = Value(report, "process.condition");
    const Seen seen = RunAgent(c.args, c.vars, !memory.empty() || !cpu.empty(), !exp.empty());
    const std::string api = Value(report, "apiURL");
    ASSERT_TRUE(api.starts_with(standin().Url(""))) << api;
    EXPECT_EQ(seen.lookup_path, api.substr(standin().Url("").size()) + "/internal/services");
    EXPECT_EQ(seen.query, "accountIdentifier=" + Value(report, "accountID") +
                              "&host_name=" + Value(report, "ruleHostName"));
    if (!memory.empty() || !cpu.empty()) {
      EXPECT_EQ(seen.memory, memory.find(' ') == std::string::npos ? memory : "\"" + memory + "\"");
      EXPECT_EQ(seen.cpu, cpu);
    } else {
      EXPECT_EQ(seen.memory, "-");
    }
    EXPECT_EQ(seen.exp, exp.empty() ? "-" : exp);
  }
}

// With --lookup thrum-check makes the agent's one GET and judges it as the agent
// does: an empty answer is a failed start.
TEST_F(CheckE2eTest, LookupOnRequestAndExitStatuses) {
  const Vars vars = StandinVars({{"THRUM_METRICS_CPU", "100000"}});
  CheckRun run = RunCheck({"--lookup"}, vars);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("1 definition found for host name \"web-1\"; the first is used:"));
  Record record = CurrentRecord();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].method, "GET");
  EXPECT_EQ(record[0].query, "accountIdentifier=acc-1&host_name=web-1");
  EXPECT_TRUE(RequestsTo(record, kUsagePath).empty());

  ASSERT_FALSE(standin().SetServices("[]"));
  run = RunCheck({"--lookup", "--json"}, vars);
  EXPECT_EQ(run.status, 1);
  const auto report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["would_start"], false);
  EXPECT_EQ(report["problems"], nlohmann::json::array({"could not find rule for hostname web-1"}));
  auto agent = StartAgent({"start"}, vars);
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->WaitExit(kBound), std::optional<int>(1));

  run = RunCheck({}, StandinVars({{"THRUM_METRICS_MEMORY", "12x"}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("Invalid mem threshold: 12x. invalid size: '12x'"));
  run = RunCheck({"--lookpu"}, vars);
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("thrum-check: unknown flag: \"--lookpu\""));
  // The two lookups asked for and the agent's own, nothing else.
  EXPECT_EQ(CurrentRecord().size(), 3u);
}

// A password that keeps apiURL from parsing is still a password: neither the
// setting nor the parse failure shows it.
TEST_F(CheckE2eTest, ApiURLPasswordMaskedEvenWhenItDoesNotParse) {
  for (const char* password :
       {"Pw#S3CR", "Pw?S3CR", "Pw/S3CR", "Pw S3CR", "Pw\\S3CR", "Pw%zzS3CR"}) {
    const std::string url = std::string("https://u:") + password + "@127.0.0.1:1/gw";
    SCOPED_TRACE(url);
    const Vars vars = StandinVars({{"THRUM_APIURL", url}, {"THRUM_METRICS_CPU", "100000"}});
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--json"}}) {
      const CheckRun run = RunCheck(args, vars);
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_THAT(run.out, HasSubstr("https://u:xxxxx@127.0.0.1:1/gw"));
      EXPECT_THAT(run.out + run.err, Not(HasSubstr("S3CR")));
    }
  }
}

// The API's own error text may carry a URL with a password: thrum-check shows the
// lookup's failure with the password masked, as text and as JSON.
TEST_F(CheckE2eTest, LookupFailureShownWithItsPasswordMasked) {
  const Vars vars = StandinVars({{"THRUM_METRICS_CPU", "100000"}});
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    ASSERT_FALSE(standin().AddRules(
        R"({"path": "/internal/services", "status": 500, "envelope": {"success": false,)"
        R"( "errors": ["replica https://svc:Pw#S3CR@db.test:5432/x and https://u:pl41n@h/ down"]}})"));
    const CheckRun run = RunCheck(json ? std::vector<std::string>{"--lookup", "--json"}
                                       : std::vector<std::string>{"--lookup"},
                                  vars);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_THAT(run.out, HasSubstr("replica https://svc:xxxxx@db.test:5432/x and "
                                   "https://u:xxxxx@h/ down"));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("S3CR")));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("pl41n")));
  }
}

// The process table of a fixture tree named by HOST_PROC, its command strings as
// the agent forms them.
TEST_F(CheckE2eTest, FixtureProcessTableThroughHostProc) {
  auto decoy = StartDecoy(UniqueToken());
  ASSERT_TRUE(decoy);
  const std::string proc = work() + "/proc";
  const std::string dir = proc + "/" + std::to_string(decoy->pid());
  std::filesystem::create_directories(dir);
  WriteFile(dir + "/status", "Name:\tfixture-name\n");
  WriteFile(dir + "/cmdline", std::string("fixture\0--one\0\0two\0", 19));
  const CheckRun run = RunCheck(
      {"--json"}, StandinVars({{"THRUM_PROCESS_CONDITION", "^fixture"}, {"HOST_PROC", proc}}));
  ASSERT_EQ(run.status, 0) << run.out;
  const auto report = nlohmann::json::parse(run.out);
  const auto& processes = report["conditions"]["now"]["processes"];
  EXPECT_EQ(processes["root"], proc);
  EXPECT_EQ(processes["matches"], nlohmann::json::array({{{"pid", decoy->pid()},
                                                          {"cmd", "fixture-name fixture --one two"},
                                                          {"cmd_hex", nullptr}}}));
}

// Processes that match but have ended (zombies) are counted apart, not listed.
TEST_F(CheckE2eTest, ZombiesAreCountedNotMatched) {
  const std::string name = UniqueToken().substr(0, 15);
  Zombie zombie(name);
  ASSERT_GT(zombie.pid(), 0);
  const Vars vars = StandinVars({{"THRUM_PROCESS_CONDITION", "^" + name + " $"}});
  const CheckRun json = RunCheck({"--json"}, vars);
  ASSERT_EQ(json.status, 0) << json.out << json.err;
  const auto report = nlohmann::json::parse(json.out);
  const auto& processes = report["conditions"]["now"]["processes"];
  EXPECT_EQ(processes["matches"], nlohmann::json::array());
  EXPECT_EQ(processes["zombies"], 1);
  const CheckRun human = RunCheck({}, vars);
  EXPECT_THAT(human.out, HasSubstr("0 processes match now, 1 skipped as a zombie"));
}

// A process table of another PID namespace is reported with the watcher's own
// warning. Made with unshare; skipped where namespaces cannot be made.
TEST_F(CheckE2eTest, ForeignPidNamespaceIsABlindSpot) {
  const std::vector<std::string> argv = {"unshare",      "--pid",       "--fork",
                                         "--kill-child", CheckBinary(), "--json"};
  auto run = ChildProcess::Start(
      {.program = "/usr/bin/unshare",
       .argv = argv,
       .env = Environment(StandinVars({{"THRUM_PROCESS_CONDITION", UniqueToken()}})),
       .cwd = work(),
       .held = false});
  ASSERT_FALSE(run.err) << run.err.message();
  const std::optional<int> status = run.value->WaitExit(kBound);
  if (status != 0 && run.value->Stderr().find("unshare") != std::string::npos) {
    GTEST_SKIP() << "cannot make namespaces here: " << run.value->Stderr();
  }
  ASSERT_EQ(status, 0) << run.value->Stdout() << run.value->Stderr();
  const auto report = nlohmann::json::parse(run.value->Stdout());
  ASSERT_EQ(report["warnings"].size(), 1u) << report["warnings"];
  EXPECT_THAT(std::string(report["warnings"][0]),
              HasSubstr("belongs to another PID namespace than this agent's"));
  EXPECT_TRUE(CurrentRecord().empty());
}

}  // namespace
}  // namespace thrum::e2e
