/*
 * Exercises both report renderers and the command-line entry point. Each test starts from
 * SampleReport(), changes only the part under test, then checks the human text by substring and
 * the JSON text by parsing it with nlohmann::json. The command-line test drives Main() with a run
 * callback that records the options it receives and returns an empty Report, so flag handling is
 * checked without a real check running.
 */
#include "check/output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "check/command_line.h"

namespace thrum::check {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A report with one product-wide file that was not found, the program's file in force, one setting
// from each of the default, file and environment sources, one misspelled file key, and a CPU
// condition with one matching process whose command holds an escape byte.
Report SampleReport() {
  Report r;
  // 90 seconds taken from the environment; the human form is expected to show it as 1m30s, and the
  // JSON form keeps value and seconds as given, with the empty error as null.
  r.stall_bound = {.value = "90s", .seconds = 90, .source = "environment", .error = ""};
  r.files = {{.pass = "product",
              .name = "vantrel",
              .dirs = {"/h", "/etc/vantrel"},
              .path = "",
              .status = "not found",
              .error = "Config File \"vantrel\" Not Found in \"[/h /etc/vantrel]\"",
              .in_force = false},
             {.pass = "program",
              .name = "thrum",
              .dirs = {"/h", "/etc/vantrel"},
              .path = "/etc/vantrel/thrum.toml",
              .status = "read",
              .error = "",
              .in_force = true}};
  r.settings = {{.key = "apiURL",
                 .variable = "THRUM_APIURL",
                 .value = "https://api.vantrel.io/gateway",
                 .source = "default",
                 .source_name = "",
                 .file = "",
                 .hidden = false},
                {.key = "metrics.cpu",
                 .variable = "THRUM_METRICS_CPU",
                 .value = "80",
                 .source = "file",
                 .source_name = "metrics.cpu",
                 .file = "/etc/vantrel/thrum.toml",
                 .hidden = false},
                {.key = "process.condition",
                 .variable = "THRUM_PROCESS_CONDITION",
                 .value = "evil",
                 .source = "environment",
                 .source_name = "THRUM_PROCESS_CONDITION",
                 .file = "",
                 .hidden = false}};
  r.unknown = {{.kind = "file",
                .name = "metrics.memroy",
                .file = "/etc/vantrel/thrum.toml",
                .suggestion = "metrics.memory",
                .message = "metrics.memroy: unknown key (did you mean metrics.memory?)"}};
  Conditions& c = r.conditions;
  c.any = c.valid = true;
  c.cpu = "80";
  c.cpu_percent = 80;
  c.expression = "evil";
  c.process_root = "/proc";
  c.matches = {{42, "evil \x1b[2Jevil "}};
  // The tests below expect this reading to render as usage 15.0, under the threshold of 80, so
  // "over" stays false.
  c.cpu_reading = CPUReading{{12.5, 2.5, 85}, "", false};
  return r;
}

TEST(OutputTest, JsonShape) {
  // Empty strings and absent parts come out as JSON null: the missing file's path, the unset
  // memory condition and reading, and the lookup section.
  const auto j = nlohmann::json::parse(RenderJson(SampleReport(), "9.9.9"));
  EXPECT_EQ(j["version"], "9.9.9");
  EXPECT_EQ(j["would_start"], true);
  EXPECT_EQ(j["files"][0]["status"], "not found");
  EXPECT_EQ(j["files"][0]["path"], nullptr);
  EXPECT_EQ(j["files"][1]["in_force"], true);
  // A setting from its default carries only kind and hidden; file sources add path and key, and
  // environment sources add variable.
  EXPECT_EQ(j["settings"][0]["source"], nlohmann::json({{"kind", "default"}, {"hidden", false}}));
  EXPECT_EQ(j["settings"][1]["source"]["path"], "/etc/vantrel/thrum.toml");
  EXPECT_EQ(j["settings"][1]["source"]["key"], "metrics.cpu");
  EXPECT_EQ(j["settings"][2]["source"]["variable"], "THRUM_PROCESS_CONDITION");
  EXPECT_EQ(j["unknown"][0]["suggestion"], "metrics.memory");
  EXPECT_EQ(j["conditions"]["memory"], nullptr);
  EXPECT_EQ(j["conditions"]["cpu"]["percent"], 80.0);
  EXPECT_EQ(j["conditions"]["now"]["cpu"]["usage"], 15.0);
  EXPECT_EQ(j["conditions"]["now"]["cpu"]["over"], false);
  EXPECT_EQ(j["conditions"]["now"]["memory"], nullptr);
  EXPECT_EQ(j["conditions"]["now"]["resources_hold"], false);
  EXPECT_EQ(j["conditions"]["now"]["processes"]["matches"][0]["pid"], 42);
  EXPECT_EQ(j["conditions"]["now"]["processes"]["matches"][0]["cmd"], "evil \x1b[2Jevil ");
  EXPECT_EQ(j["conditions"]["now"]["processes"]["zombies"], 0);
  EXPECT_EQ(j["lookup"], nullptr);
  EXPECT_EQ(
      j["stall_bound"],
      nlohmann::json::parse(R"({"value":"90s","seconds":90,"source":"environment","error":null})"));
  // Members in their documented order.
  const std::string text = RenderJson(SampleReport(), "1");
  std::vector<std::string> keys;
  for (size_t at = 0; (at = text.find("\n  \"", at)) != std::string::npos; ++at) {
    // The key starts 4 characters past the match (newline, two spaces, quote) and runs to the next
    // quote; ++at then moves past this match so find() does not return it again.
    keys.push_back(text.substr(at + 4, text.find('"', at + 4) - at - 4));
  }
  EXPECT_THAT(keys, ::testing::ElementsAre("version", "would_start", "problems", "files",
                                           "settings", "unknown", "warnings", "conditions",
                                           "lookup", "stall_bound", "trust_store", "bundled"));
}

// The trust store and the bundled libraries, in both forms; a build without a
// bundled list says it uses the system's libraries.
TEST(OutputTest, BuildSectionInBothForms) {
  Report r = SampleReport();
  // With no bundled list, the human form names the system's shared libraries in its place.
  r.trust_store.source = http::TrustStore::Source::kSystem;
  r.trust_store.file = "/etc/pki/tls/certs/ca-bundle.crt";
  r.trust_store.bundle = "/etc/pki/tls/certs/ca-bundle.crt";
  EXPECT_THAT(RenderHuman(r, false), HasSubstr("Build\n"
                                               "  trust store  /etc/pki/tls/certs/ca-bundle.crt\n"
                                               "  libraries    the system's shared libraries\n"));
  // With bundled libraries, one row per library replaces the line about system libraries, the
  // later rows aligned under the first library name.
  r.bundled = {{"libcurl", "curl 7.88.1-10+deb12u14 (built from source)"},
               {"libssl", "openssl 3.0.17-1~deb12u3"}};
  EXPECT_THAT(RenderHuman(r, false),
              HasSubstr("  trust store  /etc/pki/tls/certs/ca-bundle.crt\n"
                        "  bundled      libcurl  curl 7.88.1-10+deb12u14 (built from source)\n"
                        "               libssl   openssl 3.0.17-1~deb12u3\n"));
  const auto j = nlohmann::json::parse(RenderJson(r, "1"));
  // The unset directory is null, while file and bundle are both given.
  EXPECT_EQ(j["trust_store"], nlohmann::json::parse(R"({"source":"system",
      "file":"/etc/pki/tls/certs/ca-bundle.crt","dir":null,
      "bundle":"/etc/pki/tls/certs/ca-bundle.crt"})"));
  EXPECT_EQ(j["bundled"][1],
            nlohmann::json::parse(R"({"library":"libssl","source":"openssl 3.0.17-1~deb12u3"})"));
}

// The JSON form is ASCII only, and shows bytes that are not UTF-8 losslessly:
// as U+00XX in the text, and exactly in cmd_hex.
TEST(OutputTest, JsonIsAsciiAndKeepsInvalidBytes) {
  Report r = SampleReport();
  // The first command is valid UTF-8 holding é, ESC, DEL and the two-byte encoding of U+009B; the
  // second holds a lone 0xE9 byte; the third holds 0xFF and a lead byte 0xC3 with nothing after
  // it.
  r.conditions.matches = {{1, "caf\xc3\xa9 \x1b\x7f\xc2\x9b"}, {2, "caf\xe9"}, {3, "\xff\xc3"}};
  const std::string text = RenderJson(r, "1");
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Every byte must be printable ASCII or the newline between members; anything else has to be
    // escaped.
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7f)) << static_cast<int>(byte);
  }
  EXPECT_THAT(text, HasSubstr(R"("cmd": "caf\u00e9 \u001b\u007f\u009b")"));
  const auto j = nlohmann::json::parse(text);
  const auto& matches = j["conditions"]["now"]["processes"]["matches"];
  // Only commands that are not valid UTF-8 get cmd_hex.
  EXPECT_EQ(matches[0]["cmd_hex"], nullptr);
  EXPECT_EQ(matches[1]["cmd"], "caf\xc3\xa9");   // reads as the first one's word...
  EXPECT_EQ(matches[1]["cmd_hex"], "636166e9");  // ...but its bytes say otherwise
  // Each invalid byte becomes the code point of the same value, so 0xFF reads as U+00FF, which
  // parses back as C3 BF.
  EXPECT_EQ(matches[2]["cmd"], "\xc3\xbf\xc3\x83");
  EXPECT_EQ(matches[2]["cmd_hex"], "ffc3");
}

TEST(OutputTest, HumanFormIsAlignedQuotedAndColouredOnlyOnRequest) {
  const std::string plain = RenderHuman(SampleReport(), false);
  EXPECT_THAT(plain, HasSubstr("thrum start would start with this configuration\n"));
  // The key column is padded to the longest key, process.condition, and the value column to the
  // longest quoted value, so every row lines up.
  EXPECT_THAT(plain,
              HasSubstr("  apiURL             \"https://api.vantrel.io/gateway\"  default\n"));
  EXPECT_THAT(plain, HasSubstr("  metrics.cpu        \"80\"                              "
                               "/etc/vantrel/thrum.toml: metrics.cpu\n"));
  // The stall bound shares the settings columns and names its variable after the source.
  EXPECT_THAT(plain, HasSubstr("  stall bound        1m30s                             "
                               "environment THRUM_STALL_BOUND\n"));
  EXPECT_THAT(plain, HasSubstr("usage 15.0 %: below the threshold"));
  // A command string cannot carry a terminal escape into the output.
  EXPECT_THAT(plain, HasSubstr("42  \"evil \\x1b[2Jevil \""));
  EXPECT_THAT(plain, Not(HasSubstr("\x1b")));
  // Escape sequences appear only when colour is requested.
  EXPECT_THAT(RenderHuman(SampleReport(), true), HasSubstr("\x1b[32m"));
}

// A setting that reads "" because a leading part hides it says so in both forms;
// a path with a backslash is plain text, shown as it is.
TEST(OutputTest, HiddenSettingsInBothForms) {
  Report r = SampleReport();
  r.settings = {{.key = "metrics.memory",
                 .variable = "THRUM_METRICS_MEMORY",
                 .value = "",
                 .source = "environment",
                 .source_name = "THRUM_METRICS",
                 .file = "",
                 .hidden = true},
                {.key = "metrics.cpu",
                 .variable = "THRUM_METRICS_CPU",
                 .value = "",
                 .source = "file",
                 .source_name = "metrics",
                 .file = "/srv/a\\b/thrum.toml",
                 .hidden = true}};
  // A hidden setting shows an empty value followed by what hides it; the path's backslash (one
  // character in the literal) is printed as it is, without quoting.
  EXPECT_THAT(
      RenderHuman(r, false),
      HasSubstr("  metrics.memory  \"\"     empty: hidden by environment THRUM_METRICS\n"
                "  metrics.cpu     \"\"     empty: hidden by /srv/a\\b/thrum.toml: metrics\n"));
  const auto j = nlohmann::json::parse(RenderJson(r, "1"));
  EXPECT_EQ(
      j["settings"][0]["source"],
      nlohmann::json({{"kind", "environment"}, {"variable", "THRUM_METRICS"}, {"hidden", true}}));
  // The JSON source of a hidden setting names the hiding key or variable and sets hidden to true.
  EXPECT_EQ(j["settings"][1]["source"], nlohmann::json({{"kind", "file"},
                                                        {"path", "/srv/a\\b/thrum.toml"},
                                                        {"key", "metrics"},
                                                        {"hidden", true}}));
}

TEST(CommandLineTest, FlagsVersionAndUsageErrors) {
  int runs = 0;
  Options seen;
  // Records the options and returns an empty Report, which the last case expects to render as one
  // that would start.
  auto run = [&](Options o) {
    ++runs;
    seen = o;
    return Report{};
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // a part of standard output
    const char* err;  // a part of standard error
  } cases[] = {
      {{"--version"}, 0, "thrum-check " THRUM_VERSION "\n", ""},
      {{"-h"}, 0, "Usage: thrum-check", ""},
      {{"--config"}, 2, "", "thrum-check: flag needs an argument: --config\nUsage:"},
      {{"--verbose"}, 2, "", "thrum-check: unknown flag: \"--verbose\""},
      {{"start"}, 2, "", "thrum-check: unexpected argument: \"start\""},
      {{"--json", "--config=/x.toml", "--lookup"}, 0, "\"would_start\": true", ""},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(Main(c.args, out, err, false, run), c.status) << c.args[0];
    EXPECT_THAT(out.str(), HasSubstr(c.out)) << c.args[0];
    EXPECT_THAT(err.str(), HasSubstr(c.err)) << c.args[0];
  }
  // Only the last case reaches the run callback: version, help and usage errors end before any
  // check runs.
  EXPECT_EQ(runs, 1);
  // The flag=value form sets cfg_file.
  EXPECT_EQ(seen.cfg_file, "/x.toml");
  EXPECT_TRUE(seen.lookup);
}

}  // namespace
}  // namespace thrum::check
