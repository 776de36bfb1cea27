// The configuration examples of README.md and of the man page, taken from the
// documents at test time and read by the agent's own configuration passes: each
// example loads without a message, yields the settings stated for it below, and
// its thresholds and expression are accepted by the watchers.
//
// An example is marked in its document by a comment right before it:
//   README.md   <!-- example: NAME -->   before a fenced block (```toml, ```sh, ...)
//   thrum.1     .\" example: NAME        before its .nf ... .fi block
// Every marked example needs an entry in ExpectedExamples() and every entry a
// marked example; a block that sets one of the agent's settings but carries no
// mark fails too. So an edit of either side that breaks the other fails this
// test. A block that shows settings but is not a configuration of its own (a
// deliberately wrong one, a fragment of a larger file) is marked with the name
// "unchecked", and only that mark lets it pass unread.
//
// A block of type "sh" is a shell command whose leading NAME=value words are the
// environment of the run; the test reads them with a small word splitter (single
// and double quotes, backslashes, line continuations) and refuses any expansion.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/settings/test_util.h"
#include "config/config.h"
#include "metricswatcher/watcher.h"
#include "processwatcher/watcher.h"
#include "start/settings.h"

namespace thrum {
namespace {

using settings::testing::FakeEnv;
using settings::testing::TempDir;

// The six settings as the start command reads them.
struct Settings {
  std::string api_url = "https://api.vantrel.io/gateway";
  std::string rule_host_name;
  std::string account_id;
  std::string memory;
  std::string cpu;
  std::string condition;
};

struct Expected {
  std::string doc;   // "README.md" or "thrum.1"
  std::string name;  // the name in the document's mark
  std::string type;  // file type of the example, or "sh"
  Settings settings;
};

const std::vector<Expected>& ExpectedExamples() {
  static const auto* kExpected = new std::vector<Expected>{
      {"README.md",
       "busy",
       "toml",
       {.rule_host_name = "shop-7.example.com", .account_id = "acc-123", .cpu = "50"}},
      {"README.md",
       "job",
       "toml",
       {.rule_host_name = "shop-7.example.com",
        .account_id = "acc-123",
        .condition = "^python3 .*nightly-report"}},
      {"README.md",
       "both",
       "toml",
       {.rule_host_name = "shop-7.example.com",
        .account_id = "acc-123",
        .memory = "4GB",
        .cpu = "50"}},
      {"README.md",
       "environment",
       "sh",
       {.rule_host_name = "shop-7.example.com", .account_id = "acc-123", .cpu = "50"}},
      {"README.md",
       "service",
       "toml",
       {.rule_host_name = "shop-7.example.com",
        .account_id = "acc-123",
        .memory = "2GB",
        .cpu = "80",
        .condition = "^java .*shop"}},
      {"thrum.1",
       "service",
       "toml",
       {.rule_host_name = "shop-7.example.com",
        .account_id = "acc-123",
        .memory = "2GB",
        .cpu = "80",
        .condition = "^java .*shop"}},
      {"thrum.1",
       "busy",
       "toml",
       {.rule_host_name = "shop-7.example.com", .account_id = "acc-123", .cpu = "50"}},
      {"thrum.1",
       "environment",
       "sh",
       {.rule_host_name = "shop-7.example.com",
        .account_id = "acc-123",
        .condition = "^java .*shop"}},
  };
  return *kExpected;
}

// One block taken from a document.
struct Block {
  int line = 0;      // 1-based line of its first content line
  std::string mark;  // the name in its mark, "" when unmarked
  std::string info;  // README: the fence's info string
  std::string text;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The name of a mark line such as "<!-- example: busy -->", or nullopt.
std::optional<std::string> MarkName(std::string_view line, std::string_view open,
                                    std::string_view close) {
  line = Trim(line);
  if (line.substr(0, open.size()) != open) return std::nullopt;
  line.remove_prefix(open.size());
  if (line.size() < close.size() || line.substr(line.size() - close.size()) != close) {
    return std::nullopt;
  }
  line.remove_suffix(close.size());
  return std::string(Trim(line));
}

// Fenced blocks of a Markdown text, with the fence's indentation removed from
// their lines. A mark belongs to the block whose fence is the next non-blank line.
std::vector<Block> MarkdownBlocks(const std::string& text) {
  std::vector<Block> blocks;
  const std::vector<std::string> lines = Lines(text);
  std::string pending_mark;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view trimmed = Trim(lines[i]);
    if (std::optional<std::string> mark = MarkName(lines[i], "<!-- example:", "-->")) {
      pending_mark = *mark;
      continue;
    }
    if (trimmed.substr(0, 3) != "```") {
      if (!trimmed.empty()) pending_mark.clear();
      continue;
    }
    const size_t indent = lines[i].find('`');
    Block block{static_cast<int>(i) + 2, pending_mark, std::string(Trim(trimmed.substr(3))), ""};
    pending_mark.clear();
    for (++i; i < lines.size() && Trim(lines[i]) != "```"; ++i) {
      std::string_view line = lines[i];
      size_t strip = 0;
      while (strip < indent && strip < line.size() && line[strip] == ' ') ++strip;
      block.text += std::string(line.substr(strip)) + "\n";
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// The text of a roff line inside .nf/.fi with the escapes that the man page's
// examples use replaced; any other escape is an error.
std::optional<std::string> Unroff(std::string_view line, std::string* error) {
  static const std::map<std::string_view, std::string_view> kEscapes = {
      {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\e", "\\"}, {"\\&", ""}, {"\\\\", "\\"},
  };
  std::string out;
  for (size_t i = 0; i < line.size();) {
    if (line[i] != '\\') {
      out.push_back(line[i++]);
      continue;
    }
    bool known = false;
    for (const auto& [escape, replacement] : kEscapes) {
      if (line.substr(i, escape.size()) == escape) {
        out += replacement;
        i += escape.size();
        known = true;
        break;
      }
    }
    if (!known) {
      *error = "unknown roff escape in: " + std::string(line);
      return std::nullopt;
    }
  }
  return out;
}

// The .nf/.fi blocks of a man page, unescaped. A mark belongs to the next block
// when only requests (lines beginning with ".") stand between them.
std::vector<Block> ManBlocks(const std::string& text) {
  std::vector<Block> blocks;
  const std::vector<std::string> lines = Lines(text);
  std::string pending_mark;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (std::optional<std::string> mark = MarkName(lines[i], ".\\\" example:", "")) {
      pending_mark = *mark;
      continue;
    }
    if (lines[i] != ".nf") {
      if (lines[i].empty() || lines[i][0] != '.') pending_mark.clear();
      continue;
    }
    Block block{static_cast<int>(i) + 2, pending_mark, "", ""};
    pending_mark.clear();
    for (++i; i < lines.size() && lines[i] != ".fi"; ++i) {
      if (lines[i].rfind(".\\\"", 0) == 0) continue;
      std::string error;
      std::optional<std::string> line =
          lines[i].rfind('.', 0) == 0 ? std::nullopt : Unroff(lines[i], &error);
      if (!line) {
        ADD_FAILURE() << "thrum.1 line " << i + 1 << ": "
                      << (error.empty() ? "a request inside an example" : error);
        continue;
      }
      block.text += *line + "\n";
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

constexpr char kUnchecked[] = "unchecked";

// True for a block that sets one of the agent's settings: a THRUM_ variable, a
// [metrics] or [process] table, or one of the six keys written as an assignment.
bool LooksLikeConfiguration(const Block& block) {
  static const std::regex kSetting(
      R"re((THRUM_[A-Z_]+=)|(^|\n)\s*(\[(metrics|process)\]|"?(apiurl|rulehostname|accountid|metrics\.memory|metrics\.cpu|process\.condition|memory|cpu|condition)"?\s*[=:]))re",
      std::regex::icase);
  return std::regex_search(block.text, kSetting);
}

// The NAME=value words that begin the shell command(s) of `text`; an error for any
// shell syntax beyond plain words, quotes, backslashes and line continuations.
std::optional<std::map<std::string, std::string>> ShellAssignments(const std::string& text,
                                                                   std::string* error) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  auto end_command = [&] {
    if (!words.empty() && words.front() == "export") words.erase(words.begin());
    for (const std::string& w : words) {
      static const std::regex kAssignment("^([A-Za-z_][A-Za-z0-9_]*)=(.*)$", std::regex::extended);
      std::smatch m;
      if (!std::regex_match(w, m, kAssignment)) break;
      vars[m[1]] = m[2];
    }
    words.clear();
  };
  auto end_word = [&] {
    if (in_word) words.push_back(word);
    word.clear();
    in_word = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      if (text[i + 1] != '\n') {
        word.push_back(text[i + 1]);
        in_word = true;
      }
      ++i;
    } else if (c == '\'') {
      const size_t close = text.find('\'', i + 1);
      if (close == std::string::npos) {
        *error = "unterminated single quote";
        return std::nullopt;
      }
      word += text.substr(i + 1, close - i - 1);
      in_word = true;
      i = close;
    } else if (c == '"') {
      in_word = true;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '$' || text[i] == '`') {
          *error = "expansion inside double quotes";
          return std::nullopt;
        }
        if (text[i] == '\\' && i + 1 < text.size() &&
            std::string_view("\"\\$`").find(text[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word.push_back(text[i]);
      }
      if (i == text.size()) {
        *error = "unterminated double quote";
        return std::nullopt;
      }
    } else if (c == ' ' || c == '\t') {
      end_word();
    } else if (c == '\n') {
      end_word();
      end_command();
    } else if (c == '#' && !in_word) {
      const size_t newline = text.find('\n', i);
      if (newline == std::string::npos) break;
      i = newline - 1;  // the newline ends the command
    } else if (std::string_view("$`;&|<>(){}*?[]~").find(c) != std::string_view::npos) {
      *error = std::string("unsupported shell syntax '") + c + "'";
      return std::nullopt;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  end_word();
  end_command();
  return vars;
}

// Reads an example as the agent does at start: the product-wide pass, then the
// program's pass, over an empty home, /etc/vantrel and working directory. A file
// example is given with --config; a shell example's variables are the environment.
class DocsExamplesTest : public ::testing::Test {
 protected:
  void Load(const Expected& expected, const Block& block) {
    FakeEnv env;
    std::string cfg_file;
    if (expected.type == "sh") {
      std::string error;
      std::optional<std::map<std::string, std::string>> vars = ShellAssignments(block.text, &error);
      ASSERT_TRUE(vars) << error;
      env.vars = *vars;
    } else {
      cfg_file = tmp_.Write("thrum." + expected.type, block.text);
    }
    std::string out;
    settings::Registry::Options options;
    options.getenv = env;
    options.getcwd = [this]() -> Result<std::string> { return {tmp_.Mkdir("cwd"), Error()}; };
    options.print = [&out](std::string_view text) { out += text; };
    registry_ = std::make_unique<settings::Registry>(std::move(options));
    log::Options log_options;
    log_options.sink = [](std::string_view) {};
    log::Logger logger(std::move(log_options));
    settings::HomeLookup home = [this]() -> Result<std::string> {
      return {tmp_.Mkdir("home"), Error()};
    };
    const std::string etc = tmp_.Mkdir("etc");
    config::InitConfigParsing(*registry_, home, "", etc);
    ASSERT_FALSE(start::ReadConfiguration(*registry_, home, logger, cfg_file, false, etc));
    if (cfg_file.empty()) {
      EXPECT_EQ(out, "Config File \"thrum\" Not Found in \"[" + (tmp_ / "home") + " " +
                         (tmp_ / "etc") + " " + (tmp_ / "cwd") + "]\"\n");
    } else {
      EXPECT_EQ(out, "") << "the example does not read as " << expected.type;
    }
  }

  std::string Get(std::string_view key) const { return registry_->GetString(key); }

  TempDir tmp_;
  std::unique_ptr<settings::Registry> registry_;
};

TEST_F(DocsExamplesTest, EachExampleLoadsAndYieldsItsSettings) {
  const std::map<std::string, std::vector<Block>> docs = {
      {"README.md", MarkdownBlocks(ReadFile(std::string(THRUM_SOURCE_DIR) + "/README.md"))},
      {"thrum.1", ManBlocks(ReadFile(std::string(THRUM_SOURCE_DIR) + "/packaging/thrum.1"))},
  };
  std::set<std::pair<std::string, std::string>> expected_names;
  for (const Expected& e : ExpectedExamples()) expected_names.insert({e.doc, e.name});

  for (const auto& [doc, blocks] : docs) {
    ASSERT_FALSE(blocks.empty()) << doc << " has no examples";
    std::set<std::string> seen;
    for (const Block& block : blocks) {
      if (block.mark == kUnchecked) continue;
      if (block.mark.empty()) {
        EXPECT_FALSE(LooksLikeConfiguration(block))
            << doc << " line " << block.line
            << ": a configuration example without a mark; mark it and state its settings in "
               "this test (or mark it \"unchecked\" if it is not a configuration of its own):\n"
            << block.text;
        continue;
      }
      EXPECT_TRUE(seen.insert(block.mark).second) << doc << ": two examples named " << block.mark;
      EXPECT_TRUE(expected_names.count({doc, block.mark}))
          << doc << " line " << block.line << ": example \"" << block.mark
          << "\" has no expected settings in this test";
    }
    for (const Expected& e : ExpectedExamples()) {
      if (e.doc == doc) {
        EXPECT_TRUE(seen.count(e.name)) << doc << ": no example " << e.name;
      }
    }
  }

  for (const Expected& e : ExpectedExamples()) {
    SCOPED_TRACE(e.doc + " example " + e.name);
    const std::vector<Block>& blocks = docs.at(e.doc);
    auto block = std::find_if(blocks.begin(), blocks.end(),
                              [&](const Block& b) { return b.mark == e.name; });
    if (block == blocks.end()) continue;  // reported above
    if (e.doc == "README.md") {
      EXPECT_EQ(block->info, e.type);
    }

    Load(e, *block);
    if (::testing::Test::HasFatalFailure()) continue;
    const Settings& want = e.settings;
    EXPECT_EQ(Get("apiURL"), want.api_url);
    EXPECT_EQ(Get("ruleHostName"), want.rule_host_name);
    EXPECT_EQ(Get("accountID"), want.account_id);
    EXPECT_EQ(Get("metrics.memory"), want.memory);
    EXPECT_EQ(Get("metrics.cpu"), want.cpu);
    EXPECT_EQ(Get("process.condition"), want.condition);

    // What the start command would refuse.
    const std::string memory = Get("metrics.memory");
    const std::string cpu = Get("metrics.cpu");
    const std::string condition = Get("process.condition");
    EXPECT_FALSE(memory.empty() && cpu.empty() && condition.empty()) << "no condition";
    if (!memory.empty() || !cpu.empty()) {
      EXPECT_FALSE(metricswatcher::New(memory, cpu).err);
    }
    if (!condition.empty()) {
      EXPECT_FALSE(processwatcher::New(condition).err);
    }
  }
}

// The extraction itself: a broken mark or a hidden setting must not slip through.
TEST(DocsExamplesExtractionTest, FindsMarksBlocksAndUnmarkedSettings) {
  const std::vector<Block> md = MarkdownBlocks(
      "<!-- example: a -->\n"
      "```toml\n"
      "x = 1\n"
      "```\n"
      "2. Step:\n"
      "\n"
      "   <!-- example: b -->\n"
      "   ```sh\n"
      "   THRUM_METRICS_CPU=5 thrum start\n"
      "   ```\n"
      "<!-- example: stale -->\n"
      "Text in between.\n"
      "```\n"
      "[metrics]\n"
      "```\n");
  ASSERT_EQ(md.size(), 3u);
  EXPECT_EQ(md[0].mark, "a");
  EXPECT_EQ(md[0].info, "toml");
  EXPECT_EQ(md[0].text, "x = 1\n");
  EXPECT_EQ(md[1].mark, "b");
  EXPECT_EQ(md[1].text, "THRUM_METRICS_CPU=5 thrum start\n");
  EXPECT_EQ(md[2].mark, "") << "a mark applies only to the block right after it";
  EXPECT_TRUE(LooksLikeConfiguration(md[2]));

  const std::vector<Block> man = ManBlocks(
      ".\\\" example: c\n"
      ".RS\n"
      ".nf\n"
      "host = \\(aqshop\\-7\\(aq \\e\n"
      ".fi\n"
      ".RE\n"
      ".nf\n"
      "systemctl enable \\-\\-now thrum\n"
      ".fi\n");
  ASSERT_EQ(man.size(), 2u);
  EXPECT_EQ(man[0].mark, "c");
  EXPECT_EQ(man[0].text, "host = 'shop-7' \\\n");
  EXPECT_EQ(man[1].mark, "");
  EXPECT_FALSE(LooksLikeConfiguration(man[1]));

  for (const char* text : {"cpu = 5\n", "  ruleHostName: x\n", "\"accountID\": \"a\"\n",
                           "metrics.memory=2GB\n", "docker run -e THRUM_APIURL=x thrum\n"}) {
    EXPECT_TRUE(LooksLikeConfiguration(Block{0, "", "", text})) << text;
  }
  for (const char* text : {"apiVersion: v1\nkind: Pod\n", "systemctl enable thrum\n",
                           "thrum [--config FILE] [--verbose]\n"}) {
    EXPECT_FALSE(LooksLikeConfiguration(Block{0, "", "yaml", text})) << text;
  }
}

TEST(DocsExamplesExtractionTest, ShellAssignments) {
  std::string error;
  auto vars = ShellAssignments(
      "# a comment\n"
      "A=1 B='x y' C=\"q\\\"r\" \\\n"
      "D=a\\ b thrum E=ignored\n"
      "export F=2 # the rest is a comment\n",
      &error);
  ASSERT_TRUE(vars) << error;
  EXPECT_EQ(*vars, (std::map<std::string, std::string>{
                       {"A", "1"}, {"B", "x y"}, {"C", "q\"r"}, {"D", "a b"}, {"F", "2"}}));
  for (const char* text : {"A=$HOME thrum", "A=\"$x\"", "A=1; thrum", "A='open", "A=`id`"}) {
    EXPECT_FALSE(ShellAssignments(text, &error)) << text;
  }
}

}  // namespace
}  // namespace thrum
