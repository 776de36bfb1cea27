/*
 * Table-driven checks of the dotenv reader through the "env" and "dotenv" type names, via the
 * MustParse and ParseError helpers: how each kind of value is read, that names are kept as
 * written, and the line each error reports.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/settings/formats/test_util.h"

namespace thrum::settings {
namespace {

using testing::MustParse;
using testing::ParseError;
using testing::Str;

TEST(DotenvFormatTest, Values) {
  struct {
    std::string text;
    std::string value;
  } cases[] = {
      {"K=v", "v"},
      {"K = v w  ", "v w"},
      {"export K=v", "v"},
      {"K=v # comment", "v"},
      {"K=v#not-a-comment", "v#not-a-comment"},
      {"K=", ""},
      {"K=a=b", "a=b"},
      {"K='single $HOME \\n # kept'", "single $HOME \\n # kept"},
      {"K=\"tab\\t nl\\n q\\\" bs\\\\ dollar\\$ other\\d\"",
       "tab\t nl\n q\" bs\\ dollar$ other\\d"},
      {"K=\"line one\nline two\"", "line one\nline two"},
      {"K='a\nb' # after", "a\nb"},
      {"K=\"v\"  # comment", "v"},
      {"K=^java .*\\.jar$", "^java .*\\.jar$"},
      {"K=1\r\nJ=2\r\n", "1"},
      {"\xEF\xBB\xBFK=v", "v"},
      {"K=1\nK=2", "2"},
  };
  // "K=v#not-a-comment" keeps its "#" because only a "#" after a blank starts a comment; in the
  // \r\n case the \r is trimmed as a blank.
  for (const auto& c : cases) {
    Table t = MustParse("env", c.text);
    EXPECT_EQ(t["K"], Str(c.value)) << c.text;
  }
}

TEST(DotenvFormatTest, NamesAreKeptWhole) {
  // "export=1" and "export_me" are plain names, because "export" is dropped only when a blank
  // follows it; blanks before a name are skipped.
  Table t = MustParse("dotenv",
                      "# settings\n\n  metrics.memory=80\nMetrics.CPU = 7.5\nexport=1\n"
                      "export_me=2\n");
  EXPECT_EQ(t, (Table{{"metrics.memory", Str("80")},
                      {"Metrics.CPU", Str("7.5")},
                      {"export", Str("1")},
                      {"export_me", Str("2")}}));
}

TEST(DotenvFormatTest, Errors) {
  struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"A=1\nNOVALUE\n", "line 2: expected NAME=VALUE"},
      {"=1", "line 1: invalid name \"\""},
      {"MY KEY=1", "line 1: invalid name \"MY KEY\""},
      {"A=\"open\nstill open", "line 1: unterminated quoted value"},
      {"A='x'\nB='open", "line 2: unterminated quoted value"},
      {"A=\"x\nx\" junk", "line 2: unexpected text after the closing quote"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError("dotenv", c.text), c.message) << c.text;
}

}  // namespace
}  // namespace thrum::settings
