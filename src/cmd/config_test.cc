/*
 * Runs the product-wide pass (config::InitConfigParsing) and then the program's pass
 * (start::ReadConfiguration) over one registry, as a start-up does, with temporary home, etc and
 * working directories. The fixture sends the registry's environment lookups to a fake, its
 * printing into out_ and the logger into log_, so tests compare exact text. They cover defaults,
 * file and environment precedence, the vantrel file as fallback, --config, home lookup failures,
 * search order and verbose logging. The accessor test uses the global registry instead.
 */
#include "cmd/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "base/settings/test_util.h"
#include "config/config.h"
#include "start/settings.h"

namespace thrum::cmd {
namespace {

using settings::testing::FakeEnv;
using settings::testing::TempDir;
using start::ReadConfiguration;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Both configuration passes, as a start-up runs them, over <tmp>/home, <tmp>/etc
// (for /etc/vantrel) and <tmp>/cwd, a fake environment and a capturing logger.
class ConfigPassesTest : public ::testing::Test {
 protected:
  // The registry is made first; the logger's sink appends each line to log_.
  ConfigPassesTest() {
    NewRegistry();
    log::Options log_options;
    log_options.sink = [this](std::string_view line) { log_ += line; };
    logger_ = std::make_unique<log::Logger>(std::move(log_options));
  }

  // Replaces the registry with an empty one; getenv consults env_ at each lookup, so variables set
  // after Run still take effect.
  void NewRegistry() {
    settings::Registry::Options options;
    options.getenv = [this](const std::string& name) { return env_(name); };
    options.getcwd = [this]() -> Result<std::string> { return {tmp_ / "cwd", Error()}; };
    options.print = [this](std::string_view text) { out_ += text; };
    registry_ = std::make_unique<settings::Registry>(std::move(options));
  }

  // Runs the product-wide pass, then initConfig with the given flags.
  Error Run(std::string_view cfg_file = "", bool verbose = false) {
    // The lookup returns home_ when called, so a test can make it fail by setting home_
    // beforehand.
    settings::HomeLookup home = [this] { return home_; };
    config::InitConfigParsing(*registry_, home, "", tmp_ / "etc");
    return ReadConfiguration(*registry_, home, *logger_, cfg_file, verbose, tmp_ / "etc");
  }

  std::string Get(std::string_view key) { return registry_->GetString(key); }
  // The line printed when no thrum file exists in the three search directories, listed in search
  // order: home, etc, cwd.
  std::string NotFound() {
    return "Config File \"thrum\" Not Found in \"[" + (tmp_ / "home") + " " + (tmp_ / "etc") + " " +
           (tmp_ / "cwd") + "]\"\n";
  }

  TempDir tmp_;
  FakeEnv env_;
  Result<std::string> home_{tmp_ / "home", Error()};
  std::string out_;
  std::string log_;
  std::unique_ptr<settings::Registry> registry_;
  std::unique_ptr<log::Logger> logger_;
};

TEST_F(ConfigPassesTest, ProgramDefaultsBesideProductDefaults) {
  EXPECT_FALSE(Run());
  EXPECT_EQ(Get("apiURL"), "https://api.vantrel.io/gateway");
  // The program's API default is its own, not the product's upstream.apihost.
  EXPECT_NE(Get("apiURL"), Get("upstream.apihost"));
  for (const char* key :
       {"ruleHostName", "metrics.memory", "metrics.cpu", "process.condition", "accountID"}) {
    EXPECT_EQ(Get(key), "") << key;
  }
  const auto& metrics = std::get<settings::Table>(registry_->defaults().at("metrics").v);
  // Three entries show the program's metrics defaults joined the product's metrics table instead
  // of replacing it.
  EXPECT_EQ(metrics.size(), 3u);  // segment, memory, cpu
  EXPECT_EQ(out_, NotFound());
}

// What both programs run with: each of the six settings from its own key, the
// environment over the file.
TEST_F(ConfigPassesTest, SettingsOfAStart) {
  tmp_.Write("cwd/thrum.yaml",
             "apiURL: https://api.test/gw\nruleHostName: shop-7\naccountID: acc-1\n"
             "metrics: {memory: 2GB, cpu: 50}\nprocess: {condition: nginx}\n");
  // The variable wins over the file's cpu of 50, so s.cpu is "75".
  env_.vars["THRUM_METRICS_CPU"] = "75";
  EXPECT_FALSE(Run());
  const start::Settings s = start::ReadSettings(*registry_);
  EXPECT_EQ(s.api_url, "https://api.test/gw");
  EXPECT_EQ(s.host, "shop-7");
  EXPECT_EQ(s.account_id, "acc-1");
  EXPECT_EQ(s.memory, "2GB");
  EXPECT_EQ(s.cpu, "75");
  EXPECT_EQ(s.condition, "nginx");
}

TEST_F(ConfigPassesTest, VantrelFileServesWhenNoThrumFileIsRead) {
  std::string vantrel = tmp_.Write("etc/vantrel.toml", "ruleHostName = \"shop-7\"\n");
  EXPECT_FALSE(Run());
  // The product pass announces the vantrel file; the program pass then prints not-found and keeps
  // its values.
  EXPECT_EQ(out_, "Using config file: " + vantrel + "\n" + NotFound());
  EXPECT_EQ(Get("ruleHostName"), "shop-7");
}

TEST_F(ConfigPassesTest, ThrumFileReplacesTheVantrelContents) {
  tmp_.Write("etc/vantrel.toml", "ruleHostName = \"shop-7\"\n");
  tmp_.Write("cwd/thrum.toml", "accountID = \"acc-1\"\n[metrics]\nmemory = 80\n");
  EXPECT_FALSE(Run());
  // Once a thrum file is read, the vantrel value is gone and the key falls back to the program
  // default "".
  EXPECT_EQ(Get("ruleHostName"), "");
  EXPECT_EQ(Get("accountID"), "acc-1");
  // A TOML integer 80 reads back as the text "80".
  EXPECT_EQ(Get("metrics.memory"), "80");
  EXPECT_EQ(registry_->config_name(), "thrum");
  EXPECT_THAT(registry_->config_paths(), ElementsAre(tmp_ / "home", tmp_ / "etc", tmp_ / "cwd"));
}

TEST_F(ConfigPassesTest, BrokenVantrelFileIsSilentAndIgnored) {
  tmp_.Write("home/vantrel.json", "{\"ruleHostName\": ");
  // The key's capitals differ, yet it sets ruleHostName, so key matching ignores case.
  std::string thrum = tmp_.Write("home/thrum.json", R"({"RuleHostName": "from-thrum"})");
  EXPECT_FALSE(Run());
  EXPECT_EQ(out_, "");
  EXPECT_EQ(Get("ruleHostName"), "from-thrum");
  EXPECT_EQ(registry_->ConfigFileUsed(), thrum);
}

TEST_F(ConfigPassesTest, OnlyThrumVariablesCount) {
  tmp_.Write("etc/vantrel.toml", "ruleHostName = \"shop-7\"\n");
  env_.vars["VANTREL_RULEHOSTNAME"] = "from-vantrel-env";
  EXPECT_FALSE(Run());
  EXPECT_EQ(Get("ruleHostName"), "shop-7");
  env_.vars["THRUM_RULEHOSTNAME"] = "from-thrum-env";
  EXPECT_EQ(Get("ruleHostName"), "from-thrum-env");
  env_.vars["THRUM_METRICS"] = "x";
  env_.vars["THRUM_METRICS_CPU"] = "90";
  // A THRUM_METRICS value does not hide the nested keys: cpu still comes from its own variable and
  // memory keeps its default.
  EXPECT_EQ(Get("metrics.cpu"), "90");
  EXPECT_EQ(Get("metrics.memory"), "");
}

TEST_F(ConfigPassesTest, ConfigFlag) {
  tmp_.Write("etc/vantrel.toml", "ruleHostName = \"shop-7\"\n");
  std::string vantrel_line = "Using config file: " + (tmp_ / "etc/vantrel.toml") + "\n";
  std::string given = tmp_.Write("given.json", R"({"ruleHostName": "given"})");
  struct Case {
    std::string flag;
    std::string want_out;
    const char* want_host;
  } cases[] = {
      {"", vantrel_line + NotFound(), "shop-7"},
      {given, vantrel_line, "given"},
      {tmp_ / "thrum", vantrel_line + "Unsupported Config Type \"\"\n", "shop-7"},
      {"a.TOML", vantrel_line + "Unsupported Config Type \"TOML\"\n", "shop-7"},
      {tmp_ / "no.json",
       vantrel_line + "open " + (tmp_ / "no.json") + ": no such file or directory\n", "shop-7"},
  };
  // Each flag keeps the vantrel value unless its file is read; an extension-less path, an
  // upper-case extension and a missing file each print one line and still return no error.
  for (const Case& c : cases) {
    out_.clear();
    // A fresh registry per case keeps one case's file from showing in the next.
    NewRegistry();
    EXPECT_FALSE(Run(c.flag));
    EXPECT_EQ(out_, c.want_out) << c.flag;
    EXPECT_EQ(Get("ruleHostName"), c.want_host) << c.flag;
    if (!c.flag.empty()) {
      // With --config the config name is left at "vantrel".
      EXPECT_EQ(registry_->config_name(), "vantrel") << c.flag;
    }
  }
}

TEST_F(ConfigPassesTest, HomeLookupFailure) {
  home_ = {"", Error::New("blank output when reading home directory")};
  Error err = Run();
  EXPECT_EQ(err.message(), "blank output when reading home directory");
  // The failure comes back as Run's error and is printed twice, once with the loading prefix.
  EXPECT_EQ(out_,
            "Error while loading config blank output when reading home directory\n"
            "blank output when reading home directory\n");

  // With --config the home directory is not needed.
  out_.clear();
  EXPECT_FALSE(Run(tmp_.Write("given.json", "{}")));
}

TEST_F(ConfigPassesTest, HomeFoundOnlyBySecondPassGoesLast) {
  settings::HomeLookup failing = [] {
    return Result<std::string>{"", Error::New("exit status 2")};
  };
  config::InitConfigParsing(*registry_, failing, "", tmp_ / "etc");
  EXPECT_FALSE(ReadConfiguration(
      *registry_, [this] { return home_; }, *logger_, "", false, tmp_ / "etc"));
  // The home directory, found only by the program's pass, goes after etc and cwd.
  EXPECT_THAT(registry_->config_paths(), ElementsAre(tmp_ / "etc", tmp_ / "cwd", tmp_ / "home"));
}

TEST_F(ConfigPassesTest, VerboseLogsTheFileInUse) {
  std::string thrum = tmp_.Write("cwd/thrum.json", "{}");
  EXPECT_FALSE(Run("", false));
  EXPECT_EQ(log_, "");
  EXPECT_EQ(logger_->level(), log::Level::kInfo);
  EXPECT_FALSE(Run("", true));
  // Only with verbose is the file in use logged, at debug level; it is never printed into out_.
  EXPECT_THAT(log_, HasSubstr("level=debug msg=\"Using config file: " + thrum + "\"\n"));
  EXPECT_EQ(logger_->level(), log::Level::kDebug);
  EXPECT_EQ(out_, "");
}

TEST(AccessorsTest, EachReadsItsKey) {
  struct Case {
    std::string (*accessor)();
    const char* key;
  } cases[] = {{ApiURL, "apiURL"},
               {RuleHostName, "ruleHostName"},
               {MemoryThreshold, "metrics.memory"},
               {CpuThreshold, "metrics.cpu"},
               {ProcessCondition, "process.condition"},
               {AccountID, "accountID"}};
  settings::Registry& global = settings::Global();
  // Each key gets a different default, so an accessor reading the wrong key fails.
  for (const Case& c : cases) global.SetDefault(c.key, std::string("value of ") + c.key);
  for (const Case& c : cases) EXPECT_EQ(c.accessor(), global.GetString(c.key)) << c.key;
  RegisterDefaults();  // back to the program's defaults
}

}  // namespace
}  // namespace thrum::cmd
