// The sample configurations shipped with the package: each, read by the agent's
// own registry, yields the same settings.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/settings/registry.h"

namespace thrum {
namespace {

struct Sample {
  const char* file;
  // INI keys outside a section belong to its DEFAULT section, so an INI file
  // cannot hold the three top-level settings.
  bool has_top_level;
};

TEST(PackagedExamplesTest, EachFormatYieldsTheSameSettings) {
  const Sample samples[] = {
      {"thrum.json", true}, {"thrum.toml", true}, {"thrum.yaml", true}, {"thrum.properties", true},
      {"thrum.hcl", true},  {"thrum.env", true},  {"thrum.ini", false},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.file);
    settings::Registry::Options options;
    options.getenv = [](const std::string&) { return std::optional<std::string>(); };
    options.print = [](std::string_view text) { ADD_FAILURE() << text; };
    settings::Registry registry(std::move(options));
    registry.SetConfigFile(std::string(THRUM_SOURCE_DIR) + "/packaging/examples/" + s.file);
    ASSERT_FALSE(registry.ReadInConfig());

    auto top = [&](const char* value) { return std::string(s.has_top_level ? value : ""); };
    EXPECT_EQ(registry.GetString("apiURL"), top("https://api.vantrel.io/gateway"));
    EXPECT_EQ(registry.GetString("ruleHostName"), top("shop-7.example.com"));
    EXPECT_EQ(registry.GetString("accountID"), top("acc-123"));
    EXPECT_EQ(registry.GetString("metrics.memory"), "2GB");
    EXPECT_EQ(registry.GetString("metrics.cpu"), "80");
    EXPECT_EQ(registry.GetString("process.condition"), "^java .*shop");
  }
}

}  // namespace
}  // namespace thrum
