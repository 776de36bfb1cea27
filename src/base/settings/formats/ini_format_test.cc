/*
 * Tests the INI reader through MustParse and ParseError: sections and the DEFAULT section, comment
 * forms, continuation lines versus repeated keys, the line length limit, and error messages that
 * name only a line.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/settings/formats/test_util.h"

namespace thrum::settings {
namespace {

using testing::MustParse;
using testing::ParseError;
using testing::Str;

TEST(IniFormatTest, SectionsAndDefault) {
  Table t = MustParse("ini",
                      "; comment\n# comment\ntop = 1\n\n[Metrics]\nMemory = 80\ncpu: 7.5 ; note\n"
                      "[process]\ncondition = ^java$\n[Metrics]\nextra = yes\n");
  // The second [Metrics] adds extra to the first one's table; "; note" after a value is dropped
  // and ':' works as a separator.
  EXPECT_EQ(
      t, (Table{{"DEFAULT", Value(Table{{"top", Str("1")}})},
                {"Metrics",
                 Value(Table{{"Memory", Str("80")}, {"cpu", Str("7.5")}, {"extra", Str("yes")}})},
                {"process", Value(Table{{"condition", Str("^java$")}})}}));
}

TEST(IniFormatTest, ContinuationLinesJoinButRepeatedKeysReplace) {
  Table t = MustParse("ini",
                      "[s]\nlist = one\n  two\n\tthree\nk = 1\nk = 2\n"
                      "[t]\n  indented = first key of a section\n");
  // two and three join list because a key came before them in [s]; in [t] no key follows the
  // header yet, so the indented line is a key of its own.
  EXPECT_EQ(t["s"], Value(Table{{"list", Str("one\ntwo\nthree")}, {"k", Str("2")}}));
  EXPECT_EQ(t["t"], Value(Table{{"indented", Str("first key of a section")}}));
}

TEST(IniFormatTest, OverlongLinesAreErrorsNotCut) {
  // The library reads lines into a 200-byte buffer (line, line end, NUL) and
  // would read the rest of a longer line as a line of its own.
  std::string fits = "k = " + std::string(193, 'x');  // 197 bytes
  for (const char* end : {"\n", "\r\n", ""}) {
    EXPECT_EQ(MustParse("ini", "[s]\n" + fits + end)["s"],
              Value(Table{{"k", Str(std::string(193, 'x'))}}));
    EXPECT_EQ(ParseError("ini", "[s]\n" + fits + "x" + end + "k2 = v\n"),
              "line 2: line longer than 197 bytes");
  }
  EXPECT_EQ(ParseError("ini", "[s]\nk = " + std::string(300, 'x') + "=y\n"),
            "line 2: line longer than 197 bytes");
  // A carriage return inside a line does not end it.
  EXPECT_EQ(ParseError("ini", "k = a\r" + std::string(300, 'x') + "\n"),
            "line 1: line longer than 197 bytes");
}

TEST(IniFormatTest, Errors) {
  struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"[s]\nno separator\n", "line 2: expected a [section], a name = value line or a comment"},
      {"[open\nk = v\n", "line 1: expected a [section], a name = value line or a comment"},
      {std::string("k = a\0b\n", 8), "line 1: NUL byte in line"},
  };
  // INI errors give a line but no column.
  for (const auto& c : cases) EXPECT_EQ(ParseError("ini", c.text), c.message) << c.text;
}

}  // namespace
}  // namespace thrum::settings
