/*
 * Tests the format dispatch: the supported type names and their search order, the same six
 * settings parsed from a fixture file in each format, and each format's error message for a
 * malformed file. Settings are looked up with a local Find that matches dotted keys without regard
 * to case, and Text turns a found value into comparable text, so one set of expectations serves
 * every format.
 */
#include "base/settings/formats/formats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace thrum::settings {
namespace {

using ::testing::ElementsAre;

std::string ReadFixture(const std::string& name) {
  // A fixture that cannot be opened yields empty text rather than failing here.
  std::ifstream in(std::string(THRUM_SOURCE_DIR) + "/src/base/settings/formats/testdata/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The value of a dotted key as the registry finds it: keys compared in lower
// case, the longest leading run of parts tried first as one key.
const Value* Find(const Table& table, std::string_view key) {
  // For "metrics.memory", end starts at 14 and the whole string is tried as one key; then rfind
  // finds the dot at 7, "metrics" is matched and the search recurses on "memory". With no dot
  // left, rfind returns npos and the loop ends. Only table keys are lowered, so `key` must be
  // written in lower case.
  for (size_t end = key.size(); end != std::string_view::npos && end > 0;
       end = end == 0 ? std::string_view::npos : key.rfind('.', end - 1)) {
    for (const auto& [k, v] : table) {
      if (Lower(k) != key.substr(0, end)) continue;
      if (end == key.size()) return &v;
      if (auto* sub = std::get_if<Table>(&v.v)) {
        if (const Value* found = Find(*sub, key.substr(end + 1))) return found;
      }
    }
    if (end == 0) break;
  }
  return nullptr;
}

std::string Text(const Value* v) {
  if (v == nullptr) return "<missing>";
  if (auto* s = std::get_if<std::string>(&v->v)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&v->v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v->v)) {
    char buf[64];
    // to_chars without a precision gives the shortest text that reads back as the same value, so
    // 7.5 prints as "7.5".
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, *d).ptr);
  }
  return "<other>";
}

TEST(FormatsTest, TypesInSearchOrder) {
  EXPECT_THAT(SupportedTypes(), ElementsAre("json", "toml", "yaml", "yml", "properties", "props",
                                            "prop", "hcl", "dotenv", "env", "ini"));
  for (const std::string& type : SupportedTypes()) EXPECT_TRUE(IsSupportedType(type)) << type;
  // Near misses: matching is exact, so a changed letter case, a leading dot, a trailing space and
  // the empty name all fail.
  for (const char* type : {"", "TOML", "Json", "conf", ".json", "json "}) {
    EXPECT_FALSE(IsSupportedType(type)) << type;
  }
}

TEST(FormatsTest, UnsupportedTypeIsAnError) {
  Table t;
  // Type names are not lowered, so "TOML" is rejected before any parsing.
  Error err = ParseConfig("TOML", "a = 1", &t);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "unsupported configuration type \"TOML\"");
}

// The program's six settings, written in every format as a user would.
struct SettingsCase {
  const char* type;
  const char* fixture;
  const char* top;                           // where keys written before any section or table land
  bool typed;                                // numbers keep their type (strings otherwise)
  const char* written_key = "RuleHostName";  // how the file's key is stored
};

class SixSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SixSettingsTest, ReachTheSettings) {
  const SettingsCase& c = GetParam();
  Table t;
  ASSERT_FALSE(ParseConfig(c.type, ReadFixture(c.fixture), &t)) << c.type;
  std::string top = c.top;
  EXPECT_EQ(Text(Find(t, top + "apiurl")), "https://api.example.test/v1");
  EXPECT_EQ(Text(Find(t, top + "rulehostname")), "shop-7.example.test");
  EXPECT_EQ(Text(Find(t, top + "accountid")), "acc-0042");
  EXPECT_EQ(Text(Find(t, "metrics.memory")), "80");
  EXPECT_EQ(Text(Find(t, "metrics.cpu")), "7.5");
  EXPECT_EQ(Text(Find(t, "process.condition")), "^java .*-jar shop\\.jar$");
  // Only typed formats are checked for the kind of value, 80 as a 64-bit integer and 7.5 as a
  // double; the others hold both as strings, which Text shows alike.
  if (c.typed) {
    EXPECT_EQ(*Find(t, "metrics.memory"), Value(std::int64_t{80}));
    EXPECT_EQ(*Find(t, "metrics.cpu"), Value(7.5));
  }
  // Keys keep the letter case the file wrote (properties lower-case the last part).
  const Table* holder = &t;
  // For ini, keys written before any section are stored in a table named "DEFAULT", which the
  // "default." prefix reaches through the case-insensitive Find.
  if (!top.empty()) holder = &std::get<Table>(t.at("DEFAULT").v);
  EXPECT_TRUE(holder->contains(c.written_key)) << c.type;
}

// Each test is named after its type, so yaml and yml share a fixture yet report apart.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, SixSettingsTest,
    ::testing::Values(SettingsCase{"json", "settings.json", "", true},
                      SettingsCase{"toml", "settings.toml", "", true},
                      SettingsCase{"yaml", "settings.yaml", "", true},
                      SettingsCase{"yml", "settings.yaml", "", true},
                      SettingsCase{"properties", "settings.properties", "", false, "rulehostname"},
                      SettingsCase{"props", "settings.properties", "", false, "rulehostname"},
                      SettingsCase{"prop", "settings.properties", "", false, "rulehostname"},
                      SettingsCase{"hcl", "settings.hcl", "", true},
                      SettingsCase{"dotenv", "settings.env", "", false},
                      SettingsCase{"env", "settings.env", "", false},
                      SettingsCase{"ini", "settings.ini", "default.", false}),
    [](const auto& info) { return std::string(info.param.type); });

// Each format rejects a malformed file with a reason that says where.
TEST(FormatsTest, MalformedFilesGiveTheirReason) {
  struct {
    const char* type;
    const char* text;
    const char* message;
  } cases[] = {
      {"json", "{\"a\": }",
       "parse error at line 1, column 7: syntax error while parsing value - unexpected '}'; "
       "expected '[', '{', or a literal"},
      {"toml", "a = 1\nb = \n",
       "line 2, column 5: Error while parsing key-value pair: expected value, saw '\\n'"},
      {"yaml", "a: [1, 2\n", "line 2, column 1: end of sequence flow not found"},
      {"properties", "a = \\u12G4\n", "line 1: malformed \\uXXXX escape"},
      {"hcl", "a = \n", "line 2, column 1: expected a value, found end of file"},
      {"dotenv", "A=1\nB\n", "line 2: expected NAME=VALUE"},
      {"ini", "[s]\na = 1\nnot a pair\n",
       "line 3: expected a [section], a name = value line or a comment"},
  };
  for (const auto& c : cases) {
    Table t;
    Error err = ParseConfig(c.type, c.text, &t);
    ASSERT_TRUE(err) << c.type;
    EXPECT_EQ(err.message(), c.message) << c.type;
  }
}

}  // namespace
}  // namespace thrum::settings
