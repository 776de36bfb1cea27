#include "check/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "base/settings/test_util.h"
#include "check/output.h"
#include "check/unknown_keys.h"
#include "start/settings.h"
#include "testing/standin.h"

namespace thrum::check {
namespace {

using settings::testing::FakeEnv;
using settings::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class FakeMemory : public metricswatcher::MemoryFetcher {
 public:
  explicit FakeMemory(Result<metricswatcher::Memory> r) : r_(std::move(r)) {}
  Result<metricswatcher::Memory> Fetch() override { return r_; }

 private:
  Result<metricswatcher::Memory> r_;
};

class FakeCPU : public metricswatcher::CPUFetcher {
 public:
  explicit FakeCPU(double usage) : usage_(usage) {}
  Result<metricswatcher::CPU> Fetch() override { return {{usage_, 0, 100 - usage_}, {}}; }

 private:
  double usage_;
};

class FakeProcesses : public processwatcher::ProcessFetcher {
 public:
  explicit FakeProcesses(processwatcher::ProcessList list) : list_(std::move(list)) {}
  processwatcher::ProcessList Fetch() override { return list_; }

 private:
  processwatcher::ProcessList list_;
};

// The check over <tmp>/home, <tmp>/etc (for /etc/vantrel) and <tmp>/cwd, a fake
// environment, and fake readings (memory 1000 bytes used, CPU usage 50 %).
class CheckTest : public ::testing::Test {
 protected:
  Options MakeOptions() {
    Options o;
    o.getenv = [this](const std::string& name) { return env_(name); };
    o.env_names = [this] {
      std::vector<std::string> names;
      for (const auto& [name, value] : env_.vars) names.push_back(name);
      return names;
    };
    o.getcwd = [this]() -> Result<std::string> { return {tmp_ / "cwd", Error()}; };
    o.home = [this]() -> Result<std::string> { return {tmp_ / "home", Error()}; };
    o.system_dir = tmp_ / "etc";
    o.memory_fetcher =
        std::make_shared<FakeMemory>(Result<metricswatcher::Memory>{{4000, 1000, 0, 0}, {}});
    o.cpu_fetcher = std::make_shared<FakeCPU>(50);
    o.process_fetcher = std::make_shared<FakeProcesses>(
        processwatcher::ProcessList{{{10, "nginx nginx: master process"},
                                     {11, "sleep sleep 30"},
                                     {12, "nginx nginx: worker"},
                                     {13, "nginx nginx: worker", true}},  // ended, not yet reaped
                                    {}});
    return o;
  }

  Report Run(const std::string& cfg_file = "") {
    Options o = MakeOptions();
    o.cfg_file = cfg_file;
    return RunCheck(std::move(o));
  }

  static const SettingReport& Find(const Report& r, const std::string& key) {
    for (const auto& s : r.settings) {
      if (s.key == key) return s;
    }
    static SettingReport none;
    ADD_FAILURE() << "no setting " << key;
    return none;
  }

  TempDir tmp_;
  FakeEnv env_;
};

// Which layer answers each setting, and how the report names it.
TEST_F(CheckTest, SettingsNameTheirSource) {
  tmp_.Write("home/vantrel.yaml", "ruleHostName: from-vantrel\naccountID: vantrel-acc\n");
  const std::string thrum =
      tmp_.Write("etc/thrum.toml", "accountID = \"thrum-acc\"\n[metrics]\nMemory = \"2GB\"\n");
  env_.vars = {{"THRUM_METRICS_CPU", "80"}, {"THRUM_PROCESS_CONDITION", ""}};
  const Report r = Run();

  ASSERT_EQ(r.settings.size(), 6u);
  struct Want {
    const char* key;
    const char* value;
    const char* source;
    std::string source_name;
    std::string file;
  } wants[] = {
      {"apiURL", "https://api.vantrel.io/gateway", "default", "", ""},
      // The vantrel file's contents are gone once the thrum file is read.
      {"ruleHostName", "", "default", "", ""},
      {"metrics.memory", "2GB", "file", "metrics.memory", thrum},
      {"metrics.cpu", "80", "environment", "THRUM_METRICS_CPU", ""},
      {"process.condition", "", "default", "", ""},  // an empty variable does not count
      {"accountID", "thrum-acc", "file", "accountid", thrum},
  };
  for (const Want& w : wants) {
    const SettingReport& s = Find(r, w.key);
    EXPECT_EQ(s.value, w.value) << w.key;
    EXPECT_EQ(s.source, w.source) << w.key;
    EXPECT_EQ(s.source_name, w.source_name) << w.key;
    EXPECT_EQ(s.file, w.file) << w.key;
  }
  EXPECT_EQ(Find(r, "metrics.cpu").variable, "THRUM_METRICS_CPU");

  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[0].pass, "product");
  EXPECT_EQ(r.files[0].status, "read");
  EXPECT_FALSE(r.files[0].in_force);
  EXPECT_EQ(r.files[1].pass, "program");
  EXPECT_EQ(r.files[1].path, thrum);
  EXPECT_TRUE(r.files[1].in_force);
  EXPECT_THAT(r.files[1].dirs, ElementsAre(tmp_ / "home", tmp_ / "etc", tmp_ / "cwd"));
}

// Without a thrum file the product-wide file's contents answer; a variable of a
// leading part hides both thresholds; a file that fails to parse says why.
TEST_F(CheckTest, ProductFileInForceHiddenKeysAndParseErrors) {
  const std::string vantrel = tmp_.Write("etc/vantrel.toml", "ruleHostName = \"shop-7\"\n");
  env_.vars = {{"THRUM_METRICS", "x"}};
  Report r = Run();
  EXPECT_EQ(Find(r, "ruleHostName").value, "shop-7");
  EXPECT_EQ(Find(r, "ruleHostName").file, vantrel);
  EXPECT_EQ(Find(r, "metrics.memory").source_name, "THRUM_METRICS");
  EXPECT_TRUE(Find(r, "metrics.memory").hidden);
  EXPECT_TRUE(r.files[0].in_force);
  EXPECT_EQ(r.files[1].status, "not found");
  EXPECT_THAT(r.files[1].error, HasSubstr("Config File \"thrum\" Not Found in"));

  const std::string bad = tmp_.Write("bad.json", "{\"apiURL\": ");
  r = Run(bad);
  EXPECT_EQ(r.files[1].status, "failed");
  EXPECT_EQ(r.files[1].path, bad);
  EXPECT_THAT(r.files[1].error, HasSubstr("While parsing config: "));
  EXPECT_TRUE(r.files[1].dirs.empty());
}

TEST(SuggestTest, NearKeysOnly) {
  const std::vector<std::string> known = {"apiURL",      "ruleHostName",      "metrics.memory",
                                          "metrics.cpu", "process.condition", "accountID"};
  struct Case {
    const char* word;
    const char* want;
  } cases[] = {
      {"metrics.memroy", "metrics.memory"},
      {"metric.memory", "metrics.memory"},
      {"memory", "metrics.memory"},
      {"default.apiurl", "apiURL"},
      {"rulehostnmae", "ruleHostName"},
      {"accountid", "accountID"},
      {"process.conditions", "process.condition"},
      {"prcss.condtion", "process.condition"},  // 3 edits: the most suggested
      {"prcss.cndtion", ""},                    // 4 edits
      {"colour", ""},
      {"ram", ""},
      {"db.connection", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Suggest(c.word, known), c.want) << c.word;
}

TEST_F(CheckTest, UnknownKeysOfTheFileAndTheEnvironment) {
  const std::string thrum = tmp_.Write("cwd/thrum.toml",
                                       "colour = \"red\"\n[metric]\nmemory = \"2GB\"\n"
                                       "[metrics]\nmemroy = \"1GB\"\ncpu = 80\n");
  env_.vars = {{"THRUM_METRICS_MEMROY", "1"}, {"THRUM_APIURL", "http://x"}, {"HOME", "/h"}};
  const Report r = Run();
  std::vector<std::string> messages;
  for (const UnknownKey& u : r.unknown) messages.push_back(u.message);
  EXPECT_THAT(
      messages,
      ElementsAre("colour: unknown key",
                  "metric.memory: unknown key (did you mean metrics.memory?)",
                  "metrics.memroy: unknown key (did you mean metrics.memory?)",
                  "THRUM_METRICS_MEMROY: unknown variable (did you mean THRUM_METRICS_MEMORY?)"));
  EXPECT_EQ(r.unknown[1].file, thrum);
  EXPECT_EQ(r.unknown[3].kind, "environment");
}

// Keys of the product-wide file belong to other programs too: only near misses of
// the six settings are reported, and only while that file's contents are in force.
TEST_F(CheckTest, ProductFileKeysOfOtherProgramsAreNotReported) {
  tmp_.Write("etc/vantrel.yaml",
             "port: 1\ndb:\n  connection: x\nscheduler:\n  extra: 1\nrulehostnmae: shop\n");
  Report r = Run();
  ASSERT_EQ(r.unknown.size(), 1u);
  EXPECT_EQ(r.unknown[0].message, "rulehostnmae: unknown key (did you mean ruleHostName?)");
  tmp_.Write("cwd/thrum.json", "{}");
  r = Run();
  EXPECT_THAT(r.unknown, IsEmpty());
}

// The agent's own texts, every problem in the agent's order.
TEST_F(CheckTest, InvalidConfigurations) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> problems;
  } cases[] = {
      {{}, {start::kNoCondition}},
      {{{"THRUM_APIURL", "http://bad host"}}, {start::kNoCondition}},  // apiURL not reached
      {{{"THRUM_METRICS_MEMORY", "12x"}, {"THRUM_METRICS_CPU", "high"}},
       {"Invalid mem threshold: 12x. invalid size: '12x'",
        "Invalid cpu threshold: high. parsing \"high\": invalid syntax"}},
      {{{"THRUM_PROCESS_CONDITION", "a("}, {"THRUM_APIURL", "http://a b"}},
       {"parse \"http://a b\": invalid character \" \" in host name",
        "Invalid regular expression: a(. missing ): a("}},
  };
  for (const Case& c : cases) {
    env_.vars = c.env;
    const Report r = Run();
    EXPECT_EQ(r.problems, c.problems);
    EXPECT_FALSE(r.conditions.valid);
    EXPECT_FALSE(r.conditions.memory_reading);
    EXPECT_THAT(r.conditions.matches, IsEmpty());
    EXPECT_EQ(ExitStatus(r), 1);
  }
}

// A password in apiURL is shown masked, as the agent's own lines show it, in
// both forms; only the agent's fixed text for a URL that does not parse keeps
// it.
TEST_F(CheckTest, PasswordsAreMasked) {
  tmp_.Write("etc/thrum.yaml", "apiURL: https://u:secret@h.example/api\n");
  env_.vars = {{"THRUM_PROCESS_CONDITION", "nginx"}};
  const Report r = Run();
  EXPECT_EQ(Find(r, "apiURL").value, "https://u:xxxxx@h.example/api");
  for (const std::string& out : {RenderHuman(r, false), RenderJson(r, "1")}) {
    EXPECT_THAT(out, Not(HasSubstr("secret")));
    EXPECT_THAT(out, HasSubstr("u:xxxxx@h.example"));
  }

  // The agent's own text for an apiURL that does not parse hides it too.
  env_.vars["THRUM_APIURL"] = "http://u:secret@a b";
  EXPECT_THAT(Run().problems, ElementsAre("parse \"http://u:xxxxx@a b\": invalid character "
                                          "\"xxxxx\" in host name"));
}

TEST_F(CheckTest, HomeLookupFailureStopsLikeTheAgent) {
  Options o = MakeOptions();
  o.home = []() -> Result<std::string> { return {"", Error::New("exit status 2")}; };
  const Report r = RunCheck(std::move(o));
  EXPECT_THAT(r.problems, ElementsAre("exit status 2"));
  EXPECT_THAT(r.settings, IsEmpty());
}

// The trust store is the agent's, from the check's own environment; an empty
// variable counts as unset, as it does for the agent.
TEST_F(CheckTest, TrustStoreFromTheEnvironmentOrTheSystemPaths) {
  Options o = MakeOptions();
  o.trust_root = tmp_ / "root";
  std::filesystem::create_directories(tmp_ / "root/etc/ssl");
  std::ofstream(tmp_ / "root/etc/ssl/cert.pem") << "roots\n";
  env_.vars["SSL_CERT_FILE"] = "";
  Report r = RunCheck(o);
  EXPECT_EQ(r.trust_store.source, http::TrustStore::Source::kSystem);
  EXPECT_EQ(r.trust_store.file, tmp_ / "root/etc/ssl/cert.pem");
  env_.vars["SSL_CERT_DIR"] = "/opt/roots";
  r = RunCheck(o);
  EXPECT_EQ(r.trust_store.Describe(), "SSL_CERT_DIR /opt/roots");
}

TEST(BundledVersionsTest, ParsesLinesAndSkipsComments) {
  EXPECT_TRUE(ParseBundledVersions("").empty());
  const auto libs = ParseBundledVersions(
      "# library  Debian source package and version\n"
      "\n"
      "libcurl  curl 7.88.1-10+deb12u14 (built from source)  \n"
      "  libz\tzlib 1:1.2.13.dfsg-1\n"
      "lonely");
  ASSERT_EQ(libs.size(), 3u);
  EXPECT_EQ(libs[0].library, "libcurl");
  EXPECT_EQ(libs[0].source, "curl 7.88.1-10+deb12u14 (built from source)");
  EXPECT_EQ(libs[1].library, "libz");
  EXPECT_EQ(libs[1].source, "zlib 1:1.2.13.dfsg-1");
  EXPECT_EQ(libs[2].library, "lonely");
  EXPECT_EQ(libs[2].source, "");
}

// Memory and CPU must both hold when both are set.
TEST_F(CheckTest, ResourceConditionNeedsEveryWatchedResourceOver) {
  struct Case {
    const char* memory;
    const char* cpu;
    bool memory_over, cpu_over, holds;
  } cases[] = {
      {"1000", "", true, false, true},      {"1001", "", false, false, false},
      {"", "50", false, true, true},        {"1000", "50", true, true, true},
      {"1000", "50.5", true, false, false}, {"2k", "10", false, true, false},
  };
  for (const Case& c : cases) {
    env_.vars = {{"THRUM_METRICS_MEMORY", c.memory}, {"THRUM_METRICS_CPU", c.cpu}};
    const Report r = Run();
    ASSERT_TRUE(r.would_start()) << r.problems[0];
    const Conditions& k = r.conditions;
    EXPECT_EQ(k.memory_reading.has_value(), *c.memory != '\0');
    EXPECT_EQ(k.cpu_reading.has_value(), *c.cpu != '\0');
    if (k.memory_reading) {
      EXPECT_EQ(k.memory_reading->over, c.memory_over) << c.memory;
    }
    if (k.cpu_reading) {
      EXPECT_EQ(k.cpu_reading->over, c.cpu_over) << c.cpu;
    }
    EXPECT_EQ(k.resources_hold, c.holds) << c.memory << " " << c.cpu;
  }
}

TEST_F(CheckTest, FailedReadingIsAZeroReading) {
  env_.vars = {{"THRUM_METRICS_MEMORY", "0"}};
  Options o = MakeOptions();
  o.memory_fetcher = std::make_shared<FakeMemory>(
      Result<metricswatcher::Memory>{{9, 9, 9, 9}, Error::New("open /proc/meminfo: x")});
  const Report r = RunCheck(std::move(o));
  ASSERT_TRUE(r.conditions.memory_reading);
  EXPECT_EQ(r.conditions.memory_reading->error, "open /proc/meminfo: x");
  EXPECT_EQ(r.conditions.memory_reading->value, metricswatcher::Memory{});
  EXPECT_TRUE(r.conditions.resources_hold);  // as the agent: 0 >= 0
}

TEST_F(CheckTest, MatchingProcessesAsTheWatcherMatches) {
  env_.vars = {{"THRUM_PROCESS_CONDITION", "^nginx "}};
  const Report r = Run();
  EXPECT_THAT(r.conditions.matches,
              ElementsAre(processwatcher::Process{10, "nginx nginx: master process"},
                          processwatcher::Process{12, "nginx nginx: worker"}));
  EXPECT_EQ(r.conditions.zombies, 1u);
  EXPECT_THAT(RenderHuman(r, false),
              ::testing::HasSubstr("2 processes match now, 1 skipped as a zombie"));
  EXPECT_FALSE(r.conditions.memory_reading);
  EXPECT_EQ(r.conditions.process_root, "/proc");
}

// The process table of a fixture tree named by HOST_PROC, read by the agent's own
// fetcher: the command string as the agent forms it, and thrum-check itself left
// out. The fixture's ids are live processes, as the liveness probe wants.
TEST_F(CheckTest, FixtureProcessTableThroughHostProc) {
  const pid_t parent = ::getppid();
  const pid_t self = ::getpid();
  tmp_.Write("proc/" + std::to_string(parent) + "/status", "Name:\tfixture\nState:\tS\n");
  tmp_.Write("proc/" + std::to_string(parent) + "/cmdline", std::string("fixture\0\0--flag\0", 16));
  tmp_.Write("proc/" + std::to_string(self) + "/status", "Name:\tfixture\n");
  tmp_.Write("proc/" + std::to_string(self) + "/cmdline", std::string("fixture\0", 8));
  tmp_.Write("proc/meminfo", "MemTotal: 1 kB\n");
  env_.vars = {{"THRUM_PROCESS_CONDITION", "^fixture"}, {"HOST_PROC", tmp_ / "proc"}};
  ASSERT_EQ(::setenv("HOST_PROC", (tmp_ / "proc").c_str(), 1), 0);
  Options o = MakeOptions();
  o.process_fetcher = nullptr;  // the watcher's own
  o.proc_root = tmp_ / "proc";
  const Report r = RunCheck(std::move(o));
  ::unsetenv("HOST_PROC");

  EXPECT_EQ(r.conditions.process_root, tmp_ / "proc");
  EXPECT_THAT(r.conditions.matches,
              ElementsAre(processwatcher::Process{parent, "fixture fixture --flag"}));
  // The fixture has no stat file: the agent could not take a CPU reading there.
  EXPECT_THAT(r.warnings, ElementsAre(HasSubstr("cannot read " + (tmp_ / "proc/stat") +
                                                ": no such file or directory")));
}

// The agent starts without a textfile it cannot keep: a warning, not a problem.
TEST_F(CheckTest, TextfileTheAgentCannotKeepIsAWarning) {
  env_.vars = {{"THRUM_PROCESS_CONDITION", "nginx"}, {"THRUM_TEXTFILE", tmp_ / "none/thrum.prom"}};
  Report r = Run();
  EXPECT_THAT(r.warnings,
              ElementsAre("THRUM_TEXTFILE " + (tmp_ / "none/thrum.prom") + ": directory " +
                          (tmp_ / "none") + ": no such file or directory"));
  EXPECT_THAT(r.unknown, IsEmpty());
  EXPECT_TRUE(r.would_start());

  tmp_.Write("cwd/x", "");
  env_.vars["THRUM_TEXTFILE"] = tmp_ / "cwd/thrum.prom";
  r = Run();
  EXPECT_THAT(r.warnings, IsEmpty());
}

TEST_F(CheckTest, UnreadableConfigurationIsAWarningWithTheRemedy) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  tmp_.Write("etc/thrum.toml", "[metrics]\ncpu = 1\n", 0);
  const Report r = Run();
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_THAT(r.warnings[0], HasSubstr("permission denied; the agent needs to read it"));
}

// --lookup makes the agent's one GET; without it nothing reaches the API.
TEST_F(CheckTest, LookupOnlyOnRequest) {
  auto started = testutil::Standin::Start();
  ASSERT_FALSE(started.err) << started.err.message();
  testutil::Standin& standin = *started.value;
  env_.vars = {{"THRUM_APIURL", standin.Url("/gw")},
               {"THRUM_RULEHOSTNAME", "web-1"},
               {"THRUM_ACCOUNTID", "acc-1"},
               {"THRUM_METRICS_CPU", "0"}};
  Report r = Run();
  EXPECT_FALSE(r.lookup);
  EXPECT_TRUE(standin.Requests().value.empty());

  Options o = MakeOptions();
  o.lookup = true;
  r = RunCheck(o);
  ASSERT_TRUE(r.lookup);
  EXPECT_EQ(r.lookup->error, "");
  EXPECT_EQ(r.lookup->definitions, 1u);
  EXPECT_THAT(r.lookup->first, HasSubstr("\"host_name\":\"web-1\""));
  EXPECT_TRUE(r.would_start());
  auto requests = standin.Requests().value;
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/gw/internal/services");
  EXPECT_EQ(requests[0].query, "accountIdentifier=acc-1&host_name=web-1");

  ASSERT_FALSE(standin.SetServices("[]"));
  r = RunCheck(o);
  EXPECT_THAT(r.problems, ElementsAre("could not find rule for hostname web-1"));
  ASSERT_FALSE(
      standin.AddRules(R"({"path": "/gw/internal/services", "status": 500, "body": "x"})"));
  r = RunCheck(o);
  ASSERT_EQ(r.problems.size(), 2u);
  EXPECT_THAT(r.problems[0], HasSubstr("Failed to get service definition. "));
  EXPECT_EQ(ExitStatus(r), 1);
}

}  // namespace
}  // namespace thrum::check
