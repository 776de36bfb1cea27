/*
 * Tests default registration and the configuration pass. The fixture gives each test a private
 * registry whose environment, working directory and printing go to members. It also supplies a
 * fake home lookup and a scratch system directory. A test writes files, runs the pass and checks
 * the printed text, search paths and values.
 */
#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "base/settings/test_util.h"

namespace thrum::config {
namespace {

using settings::testing::FakeEnv;
using settings::testing::TempDir;
using ::testing::ElementsAre;

// Counts scalar values of a nested table: a sub-table adds its own leaves and anything else counts
// one, so {a: 1, b: {c: 2, d: 3}} gives 3.
size_t CountLeaves(const settings::Table& table) {
  size_t n = 0;
  for (const auto& [key, value] : table) {
    const auto* sub = std::get_if<settings::Table>(&value.v);
    n += sub ? CountLeaves(*sub) : 1;
  }
  return n;
}

TEST(InitializeTest, ProductDefaults) {
  settings::Registry registry;
  Initialize(registry);
  // 44 registrations, two of which replace earlier ones.
  EXPECT_EQ(CountLeaves(registry.defaults()), 42u);
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"devmode", "false"},
      {"port", "9090"},
      {"db.connection", "user=postgres dbname=vr sslmode=disable"},
      {"upstream.spec", "@monthly"},
      {"upstream.apihost", "https://api.vantrel.io"},
      {"tunnel.portconfig_file", "/etc/vantrel/portconfig.toml"},
      {"stripe.key", ""},
      {"yoke-cli.version", "1.0.3"},
      {"tunnel.gateways", ""},  // a list
      {"cloud-connector.cost_details_route", "orvo/api/graphql?accountIdentifier=%s"},
      {"awsmaster.role", ""},
      {"metrics.segment", ""},
      {"cache.db", "0"},
  };
  // Values are compared as text, so numbers and booleans read "9090" and "false"; streaming the
  // key makes a failure name it.
  for (const Case& c : cases) EXPECT_EQ(registry.GetString(c.key), c.want) << c.key;
  EXPECT_EQ(registry.GetString("host"), registry.GetString("upstream.host"));
  EXPECT_THAT(registry.GetString("proxy-manager.aws_path"), ::testing::EndsWith("0.0.5.zip"));
}

// The pass over <tmp>/home, <tmp>/etc (for /etc/vantrel) and <tmp>/cwd.
class InitConfigParsingTest : public ::testing::Test {
 protected:
  InitConfigParsingTest() {
    settings::Registry::Options options;
    // The hooks capture this and use env_, tmp_ and out_; registry_ is declared last and so is
    // destroyed first, before anything the hooks use.
    options.getenv = [this](const std::string& name) { return env_(name); };
    // Resolves "." to <tmp>/cwd, which is why config_paths lists that directory.
    options.getcwd = [this]() -> Result<std::string> { return {tmp_ / "cwd", Error()}; };
    options.print = [this](std::string_view text) { out_ += text; };
    registry_ = std::make_unique<settings::Registry>(std::move(options));
  }

  void Run(std::string_view path = "") {
    InitConfigParsing(
        *registry_, [this] { return home_; }, path, tmp_ / "etc");
  }

  TempDir tmp_;
  FakeEnv env_;
  // Built from tmp_, which is declared earlier and so constructed first.
  Result<std::string> home_{tmp_ / "home", Error()};
  std::string out_;
  std::unique_ptr<settings::Registry> registry_;
};

TEST_F(InitConfigParsingTest, ReadsTheFirstVantrelFileAndSaysSo) {
  std::string home_file = tmp_.Write("home/vantrel.yaml", "port: 1\n");
  tmp_.Write("cwd/vantrel.json", R"({"port": 2})");
  Run();
  EXPECT_EQ(out_, "Using config file: " + home_file + "\n");
  EXPECT_EQ(registry_->GetString("port"), "1");
  EXPECT_THAT(registry_->config_paths(), ElementsAre(tmp_ / "home", tmp_ / "etc", tmp_ / "cwd"));
  EXPECT_EQ(registry_->config_name(), "vantrel");
  EXPECT_EQ(registry_->env_prefix(), "vantrel");
  EXPECT_TRUE(registry_->automatic_env());
  // Set only after the pass ran, yet still seen: environment lookup happens when the value is
  // read.
  env_.vars["VANTREL_DB_MIGRATIONS"] = "from-env";
  EXPECT_EQ(registry_->GetString("db.migrations"), "from-env");
}

TEST_F(InitConfigParsingTest, SilentWhenNoFileCanBeRead) {
  Run();
  EXPECT_EQ(out_, "");
  EXPECT_EQ(registry_->ConfigFileUsed(), "");
  EXPECT_TRUE(registry_->file_layer().empty());

  // Found by the search but unparsable, so it is neither announced nor loaded.
  std::string broken = tmp_.Write("etc/vantrel.json", "{ nope");
  Run();
  EXPECT_EQ(out_, "");
  EXPECT_EQ(registry_->ConfigFileUsed(), broken);  // found, then failed to parse
  EXPECT_TRUE(registry_->file_layer().empty());
}

TEST_F(InitConfigParsingTest, HomeFailureIsReportedAndTheSearchGoesOn) {
  // The home lookup fails: its error is printed before the file message and home drops out of the
  // search paths.
  home_ = {"", Error::New("exit status 2")};
  std::string etc_file = tmp_.Write("etc/vantrel.toml", "port = 3\n");
  Run();
  EXPECT_EQ(out_,
            "Error while loading config exit status 2\nUsing config file: " + etc_file + "\n");
  EXPECT_THAT(registry_->config_paths(), ElementsAre(tmp_ / "etc", tmp_ / "cwd"));
  EXPECT_EQ(registry_->GetString("port"), "3");
}

TEST_F(InitConfigParsingTest, GivenPathIsReadWithoutSearch) {
  std::string file = tmp_.Write("elsewhere/product.toml", "port = 4\n");
  Run(file);
  EXPECT_EQ(out_, "Using config file: " + file + "\n");
  // A given file replaces the search instead of being added to it.
  EXPECT_TRUE(registry_->config_paths().empty());
  EXPECT_EQ(registry_->GetString("port"), "4");
}

}  // namespace
}  // namespace thrum::config
