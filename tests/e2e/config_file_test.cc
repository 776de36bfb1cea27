// `thrum start` configured through a file: found in the working directory, named
// by --config, and overridden by the environment.
#include <filesystem>
#include <string>

#include "tests/e2e/agent_fixture.h"

namespace thrum::e2e {
namespace {

using ::testing::Contains;

constexpr char kMetricsStart[] = R"(level=info msg="Starting metrics watch" cpu= mem=0)";

size_t BeatCount(const Record& record) { return RequestsTo(record, kUsagePath).size(); }

using ConfigFileE2eTest = AgentTest;

TEST_F(ConfigFileE2eTest, TomlInWorkingDirectory) {
  WriteFile(work() + "/thrum.toml", "apiURL = \"" + standin().Url("") +
                                        "\"\n"
                                        "RuleHostName = \"toml-host\"\n"
                                        "accountID = \"toml-acc\"\n"
                                        "\n[metrics]\nmemory = 0\n");
  auto agent = StartAgent({"start"}, {});
  ASSERT_TRUE(agent);
  WaitForRecord([](const Record& r) { return BeatCount(r) >= 1; });
  agent->Stop();

  EXPECT_EQ(agent->Stdout(), "");  // the file was found: no message
  EXPECT_THAT(LogLines(agent->Stderr()), Contains(kMetricsStart));
  const Record record = CurrentRecord();
  ASSERT_EQ(record.size(), 2u) << agent->Stderr();
  EXPECT_EQ(record[0].query, "accountIdentifier=toml-acc&host_name=toml-host");
  EXPECT_EQ(record[1].path, kUsagePath);
  EXPECT_EQ(record[1].query, "accountIdentifier=toml-acc");
}

// --config names the file: the thrum.toml in the working directory is not read.
TEST_F(ConfigFileE2eTest, YamlNamedByFlag) {
  const std::string token = UniqueToken();
  auto decoy = StartDecoy(token);
  ASSERT_TRUE(decoy);
  WriteFile(work() + "/thrum.toml", "ruleHostName = \"not-this-one\"\n");
  std::filesystem::create_directory(work() + "/conf");
  const std::string config = work() + "/conf/agent.yaml";
  WriteFile(config, "apiURL: " + standin().Url("/api/") +
                        "\n"
                        "ruleHostName: yaml-host\n"
                        "accountID: yaml-acc\n"
                        "process:\n"
                        "  condition: " +
                        token + "\n");
  auto agent = StartAgent({"start", "--config", config, "--verbose"}, {});
  ASSERT_TRUE(agent);
  WaitForRecord([](const Record& r) { return r.size() >= 2; });
  agent->Stop();

  const auto lines = LogLines(agent->Stderr());
  EXPECT_THAT(lines, Contains(R"(level=debug msg="Using config file: )" + config + "\""));
  EXPECT_THAT(lines, Contains(R"(level=info msg="Found a process match" Cmd="sleep )" + token +
                              R"( 300" exp=)" + token + " pid=" + std::to_string(decoy->pid())));
  const Record record = CurrentRecord();
  ASSERT_EQ(record.size(), 2u) << agent->Stderr();
  EXPECT_EQ(record[0].path, "/api/internal/services");
  EXPECT_EQ(record[0].query, "accountIdentifier=yaml-acc&host_name=yaml-host");
  EXPECT_EQ(record[1].path, "/api/internal/services/usage");
  EXPECT_EQ(record[1].query, "accountIdentifier=yaml-acc");
}

// Set variables win over the file; a variable set but empty does not count.
TEST_F(ConfigFileE2eTest, EnvironmentOverridesFile) {
  WriteFile(work() + "/thrum.toml",
            "apiURL = \"http://127.0.0.1:9\"\n"
            "ruleHostName = \"file-host\"\n"
            "accountID = \"file-acc\"\n"
            "[metrics]\nmemory = \"12x\"\n");
  auto agent = StartAgent({"start"}, {{"THRUM_APIURL", standin().Url("")},
                                      {"THRUM_RULEHOSTNAME", "env-host"},
                                      {"THRUM_ACCOUNTID", ""},
                                      {"THRUM_METRICS_MEMORY", "0"}});
  ASSERT_TRUE(agent);
  WaitForRecord([](const Record& r) { return BeatCount(r) >= 1; });
  agent->Stop();

  EXPECT_THAT(LogLines(agent->Stderr()), Contains(kMetricsStart));
  const Record record = CurrentRecord();
  ASSERT_EQ(record.size(), 2u) << agent->Stderr();
  EXPECT_EQ(record[0].query, "accountIdentifier=file-acc&host_name=env-host");
}

}  // namespace
}  // namespace thrum::e2e
