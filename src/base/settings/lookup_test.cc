/*
 * Checks how Registry answers keys. The environment wins over the file layer, which wins over the
 * defaults, and a set variable or scalar file value of a leading part hides the deeper key. The
 * tests also cover Explain's origins, the longest-run matching of dotted file keys, how variable
 * names are built, ValueToText for each value kind, LowerCaseKeys and nested defaults. Most tests
 * share one registry set up as the program sets it up.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "base/settings/registry.h"
#include "base/settings/test_util.h"

namespace thrum::settings {
namespace {

using testing::FakeEnv;
using testing::TempDir;

// A registry set up as the program sets it up: prefix "thrum", "." written "_",
// automatic lookup on, over a fake environment.
class LookupTest : public ::testing::Test {
 protected:
  LookupTest() {
    Registry::Options options;
    options.getenv = [this](const std::string& name) { return env_(name); };
    // Swallowing print keeps any error lines the registry writes off the test's standard output.
    options.print = [](std::string_view) {};
    registry_ = std::make_unique<Registry>(std::move(options));
    registry_->SetEnvPrefix("thrum");
    registry_->SetEnvKeyReplacer({{".", "_"}});
    registry_->AutomaticEnv();
  }

  // The file's extension picks the parser. Naming the file outright means no search takes place.
  // ASSERT_FALSE returns only from this helper, but it still marks the test as failed.
  void ReadFile(const std::string& name, const std::string& text) {
    registry_->SetConfigFile(tmp_.Write(name, text));
    Error err = registry_->ReadInConfig();
    ASSERT_FALSE(err) << err.message();
  }

  TempDir tmp_;
  FakeEnv env_;
  std::unique_ptr<Registry> registry_;
};

TEST_F(LookupTest, EnvironmentOverFileOverDefaults) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* file;  // JSON
    const char* key;
    const char* want;
  } cases[] = {
      {"default", {}, "{}", "metrics.memory", "1GB"},
      {"file over default", {}, R"({"metrics": {"memory": "2GB"}})", "metrics.memory", "2GB"},
      {"flat file key", {}, R"({"metrics.memory": "2GB"})", "metrics.memory", "2GB"},
      {"env over file",
       {{"THRUM_METRICS_MEMORY", "3GB"}},
       R"({"metrics": {"memory": "2GB"}})",
       "metrics.memory",
       "3GB"},
      {"empty env ignored",
       {{"THRUM_METRICS_MEMORY", ""}},
       R"({"metrics": {"memory": "2GB"}})",
       "metrics.memory",
       "2GB"},
      {"env key any case", {{"THRUM_METRICS_MEMORY", "3GB"}}, "{}", "Metrics.MEMORY", "3GB"},
      {"parent env blanks memory",
       {{"THRUM_METRICS", "x"}},
       R"({"metrics": {"memory": "2GB"}})",
       "metrics.memory",
       ""},
      {"parent env blanks cpu", {{"THRUM_METRICS", "x"}}, "{}", "metrics.cpu", ""},
      {"parent env itself", {{"THRUM_METRICS", "x"}}, "{}", "metrics", "x"},
      {"empty parent env ignored", {{"THRUM_METRICS", ""}}, "{}", "metrics.cpu", "80"},
      {"scalar file parent blanks default", {}, R"({"metrics": "flat"})", "metrics.cpu", ""},
      {"null file parent keeps default", {}, R"({"metrics": null})", "metrics.cpu", "80"},
      {"null file value keeps default", {}, R"({"metrics": {"cpu": null}})", "metrics.cpu", "80"},
      {"file key any case", {}, R"({"RuleHostName": "shop-7"})", "ruleHostName", "shop-7"},
      {"file key upper case", {}, R"({"RULEHOSTNAME": "shop-7"})", "rulehostname", "shop-7"},
      {"unknown key", {}, "{}", "nothing.here", ""},
      {"no prefix crossing", {{"METRICS_CPU", "1"}}, "{}", "metrics.cpu", "80"},
  };
  // Each case replaces the whole environment, and each successful read replaces the whole file
  // layer, so nothing leaks from one case to the next. For "parent env blanks memory",
  // THRUM_METRICS is set, so metrics.memory reads "" even though the file holds "2GB". In "no
  // prefix crossing", METRICS_CPU lacks the prefix and is ignored.
  for (const Case& c : cases) {
    env_.vars = c.env;
    // SetDefault replaces a value already registered, so re-registering in every case is harmless.
    registry_->SetDefault("metrics.memory", std::string("1GB"));
    registry_->SetDefault("metrics.cpu", std::int64_t{80});
    ReadFile("c.json", c.file);
    EXPECT_EQ(registry_->GetString(c.key), c.want) << c.name;
  }
}

// Explain answers as GetString does and names the source that answered.
TEST_F(LookupTest, ExplainNamesTheSource) {
  using Layer = Registry::Origin::Layer;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* file;  // JSON
    const char* key;
    const char* want;
    Layer layer;
    const char* origin;
    bool hidden;
  } cases[] = {
      {"default", {}, "{}", "metrics.memory", "1GB", Layer::kDefault, "", false},
      {"nested file key",
       {},
       R"({"Metrics": {"Memory": "2GB"}})",
       "metrics.memory",
       "2GB",
       Layer::kFile,
       "metrics.memory",
       false},
      {"flat file key",
       {},
       R"({"metrics.memory": 5})",
       "metrics.memory",
       "5",
       Layer::kFile,
       "metrics.memory",
       false},
      {"environment",
       {{"THRUM_METRICS_MEMORY", "3GB"}},
       "{}",
       "metrics.memory",
       "3GB",
       Layer::kEnvironment,
       "THRUM_METRICS_MEMORY",
       false},
      {"hidden by a variable",
       {{"THRUM_METRICS", "x"}},
       "{}",
       "metrics.cpu",
       "",
       Layer::kEnvironment,
       "THRUM_METRICS",
       true},
      {"hidden by a file text",
       {},
       R"({"metrics": "flat"})",
       "metrics.cpu",
       "",
       Layer::kFile,
       "metrics",
       true},
      {"nowhere", {}, "{}", "nothing.here", "", Layer::kNone, "", false},
  };
  // The defaults are registered once here, because no case changes them.
  registry_->SetDefault("metrics.memory", std::string("1GB"));
  registry_->SetDefault("metrics.cpu", std::int64_t{80});
  for (const Case& c : cases) {
    env_.vars = c.env;
    ReadFile("c.json", c.file);
    const Registry::Explained got = registry_->Explain(c.key);
    EXPECT_EQ(got.value, c.want) << c.name;
    // Explain must give exactly what GetString gives.
    EXPECT_EQ(got.value, registry_->GetString(c.key)) << c.name;
    EXPECT_EQ(got.origin.layer, c.layer) << c.name;
    EXPECT_EQ(got.origin.name, c.origin) << c.name;
    EXPECT_EQ(got.origin.hidden, c.hidden) << c.name;
  }
}

TEST_F(LookupTest, FileLayerPrefersTheLongestLeadingRun) {
  ReadFile("c.json", R"({"a.b": {"c": "flat-then-nested"}, "a": {"b": {"c": "nested"}, "x": 1},
                        "p": {"q.r": "nested-then-flat"}})");
  // Trace: "a.b.c" is absent at the top, "a.b" is a table holding "c", so the flat key wins before
  // "a" is ever tried.
  EXPECT_EQ(registry_->GetString("a.b.c"), "flat-then-nested");
  // Trace: "p.q.r" and "p.q" are absent at the top, "p" is a table, and inside it the run "q.r" is
  // found as one key.
  EXPECT_EQ(registry_->GetString("p.q.r"), "nested-then-flat");
  EXPECT_EQ(registry_->GetString("a.x"), "1");
  // A run that leads nowhere falls back to shorter runs.
  ReadFile("d.json", R"({"a.b": {"z": 1}, "a": {"b": {"c": "nested"}}})");
  // "a.b" is a table without "c". That failure is remembered and undone, and the search then walks
  // a, then b, then c.
  EXPECT_EQ(registry_->GetString("a.b.c"), "nested");
}

TEST_F(LookupTest, EnvironmentNames) {
  Registry::Options options;
  options.getenv = [this](const std::string& name) { return env_(name); };
  Registry plain(std::move(options));
  env_.vars = {{"A.B", "no prefix, no replacer"}, {"THRUM_A_B", "prefixed"}};
  plain.SetDefault("a.b", std::string("default"));
  EXPECT_EQ(plain.GetString("a.b"), "default");  // automatic lookup is off
  plain.AutomaticEnv();
  // Without a prefix or replacer, "a.b" maps to the variable "A.B".
  EXPECT_EQ(plain.GetString("a.b"), "no prefix, no replacer");
  plain.SetEnvPrefix("thrum");
  // With the prefix the name becomes "THRUM_A.B". No such variable is set, so the default answers.
  EXPECT_EQ(plain.GetString("a.b"), "default");  // THRUM_A.B is not set
  plain.SetEnvKeyReplacer({{".", "_"}});
  // The key is lower-cased first, and the replacer then turns "THRUM_A.B" into "THRUM_A_B".
  EXPECT_EQ(plain.GetString("A.b"), "prefixed");
}

TEST_F(LookupTest, FileValuesAsText) {
  ReadFile("c.toml", R"(
    memory = 80
    cpu = 7.5
    flag = true
    small = 0.00001
    list = ["a", "b"]
    [table]
    x = 1
  )");
  // Numbers appear in fixed notation, so 0.00001 does not become 1e-05. Lists and tables read as
  // "".
  for (auto [key, want] : std::vector<std::pair<const char*, const char*>>{{"memory", "80"},
                                                                           {"cpu", "7.5"},
                                                                           {"flag", "true"},
                                                                           {"small", "0.00001"},
                                                                           {"list", ""},
                                                                           {"table", ""}}) {
    EXPECT_EQ(registry_->GetString(key), want) << key;
  }
  ReadFile("c.json", R"({"memory": 80, "cpu": 7.5, "big": 1e21})");
  EXPECT_EQ(registry_->GetString("memory"), "80");
  EXPECT_EQ(registry_->GetString("cpu"), "7.5");
  // 1e21 is written in full digits, with no exponent.
  EXPECT_EQ(registry_->GetString("big"), "1000000000000000000000");
}

TEST(ValueToTextTest, EveryKind) {
  struct Case {
    Value value;
    const char* want;
  } cases[] = {
      {std::string("text"), "text"},
      {std::int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {7.5, "7.5"},
      {80.0, "80"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {1e-7, "0.0000001"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {std::nan(""), "NaN"},
      {false, "false"},
      {Date{"1979-05-27T07:32:00Z"}, "1979-05-27T07:32:00Z"},
      {List{std::string("a")}, ""},
      {Table{{"a", std::string("b")}}, ""},
      {Value(), ""},
  };
  // The cases include the smallest int64, negative zero ("-0"), infinities signed with "+" or "-",
  // and "" for null, list and table values.
  for (const Case& c : cases) EXPECT_EQ(ValueToText(c.value), c.want) << c.want;
}

TEST(LowerCaseKeysTest, EveryDepthIncludingTablesInLists) {
  Table in{{"A", Table{{"B", std::string("x")}}},
           {"L", List{Table{{"K", std::int64_t{1}}}, std::string("V")}}};
  Table want{{"a", Table{{"b", std::string("x")}}},
             {"l", List{Table{{"k", std::int64_t{1}}}, std::string("V")}}};
  // Keys are lowered inside nested tables and inside tables held in lists. String values such as
  // "V" keep their case.
  EXPECT_EQ(LowerCaseKeys(in), want);
}

TEST_F(LookupTest, DefaultsNestAndLaterRegistrationsReplace) {
  registry_->SetDefault("Upstream.Spec", std::string("@every 1h"));
  registry_->SetDefault("upstream.port", std::int64_t{443});
  registry_->SetDefault("upstream.spec", std::string("@monthly"));
  // "Upstream.Spec" is lower-cased on registration, so the later "upstream.spec" replaces it.
  EXPECT_EQ(registry_->GetString("upstream.spec"), "@monthly");
  EXPECT_EQ(registry_->GetString("upstream.port"), "443");
  EXPECT_EQ(registry_->GetString("upstream"), "");  // a table
  registry_->SetDefault("port", std::int64_t{9090});
  // The scalar 9090 under "port" is replaced by a table holding "inner", so "port" then reads ""
  // as a table.
  registry_->SetDefault("port.inner", true);  // a value in the way becomes a table
  EXPECT_EQ(registry_->GetString("port.inner"), "true");
  EXPECT_EQ(registry_->GetString("port"), "");
}

}  // namespace
}  // namespace thrum::settings
