/*
 * Tests the TOML reader through ParseConfig with type "toml". It checks how TOML values map to
 * Value types, that dates keep their text form, and that library errors arrive with line and
 * column. It also checks how nesting is bounded, and that CheckTomlKeyDepth rejects long dotted
 * keys before the library runs, both through the reader and directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/settings/formats/test_util.h"
#include "base/settings/formats/toml_keys.h"

namespace thrum::settings {
namespace {

using testing::Int;
using testing::MustParse;
using testing::Nest;
using testing::ParseError;
using testing::Str;

TEST(TomlFormatTest, ValuesKeepTheirTypes) {
  // Keys keep their case here, unlike in the properties reader. Dotted keys and headers become
  // nested Tables, and each [[servers]] block becomes one Table in a List.
  Table t = MustParse("toml", R"(
int = 80
float = 7.5
yes = true
text = "tab\there"
literal = 'C:\dir'
hex = 0xff
list = [1, "two", [3.5]]
inline = { Key = "v" }
dotted.Part = 1

[Section.Sub]
x = 1

[[servers]]
name = "a"
[[servers]]
name = "b"
)");
  EXPECT_EQ(t["int"], Int(80));
  EXPECT_EQ(t["float"], Value(7.5));
  EXPECT_EQ(t["yes"], Value(true));
  EXPECT_EQ(t["text"], Str("tab\there"));
  EXPECT_EQ(t["literal"], Str("C:\\dir"));
  EXPECT_EQ(t["hex"], Int(255));
  EXPECT_EQ(t["list"], Value(List{Int(1), Str("two"), Value(List{Value(3.5)})}));
  EXPECT_EQ(t["inline"], Value(Table{{"Key", Str("v")}}));
  EXPECT_EQ(t["dotted"], Value(Table{{"Part", Int(1)}}));
  EXPECT_EQ(t["Section"], Value(Table{{"Sub", Value(Table{{"x", Int(1)}})}}));
  EXPECT_EQ(t["servers"],
            Value(List{Value(Table{{"name", Str("a")}}), Value(Table{{"name", Str("b")}})}));
}

TEST(TomlFormatTest, DatesAndTimesKeepTheirTextForm) {
  // The text is what toml++ streams for each value, so the blank in "utc" comes back as "T" and
  // the fraction in "offset" stays.
  Table t = MustParse("toml", R"(
date = 1979-05-27
time = 07:32:00
local = 1979-05-27T07:32:00
utc = 1979-05-27 07:32:00Z
offset = 1979-05-27T00:32:00.5-07:00
)");
  EXPECT_EQ(t["date"], Value(Date{"1979-05-27"}));
  EXPECT_EQ(t["time"], Value(Date{"07:32:00"}));
  EXPECT_EQ(t["local"], Value(Date{"1979-05-27T07:32:00"}));
  EXPECT_EQ(t["utc"], Value(Date{"1979-05-27T07:32:00Z"}));
  EXPECT_EQ(t["offset"], Value(Date{"1979-05-27T00:32:00.5-07:00"}));
}

TEST(TomlFormatTest, Errors) {
  struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"a = 1\na = 2\n",
       "line 2, column 5: Error while parsing key-value pair: cannot redefine existing integer "
       "'a'"},
      {"a = \"open\n",
       "line 1, column 10: Error while parsing string: unescaped control characters other than "
       "TAB (U+0009) are explicitly prohibited"},
      {"[t]\nx = 1\n[t]\n",
       "line 3, column 1: Error while parsing table header: cannot redefine "
       "existing table 't'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError("toml", c.text), c.message) << c.text;
}

TEST(TomlFormatTest, NestingIsBounded) {
  // The root table is depth 1 and each array adds one. So 99 arrays reach exactly 100, while 100
  // arrays reach 101, which TooDeep refuses.
  EXPECT_EQ(ParseError("toml", "a = " + Nest(99, "[", "1", "]")), "<no error>");
  EXPECT_EQ(ParseError("toml", "a = " + Nest(100, "[", "1", "]")),
            "nesting deeper than 100 levels");
  // Deeper than the library's own bound.
  EXPECT_EQ(ParseError("toml", "a = " + Nest(300, "{b = ", "1", "}")),
            "line 1, column 1285: Error while parsing value: exceeded maximum nested value "
            "depth of 256 (TOML_MAX_NESTED_VALUES)");
}

TEST(TomlFormatTest, LongDottedKeysAreRejectedBeforeParsing) {
  std::string deep = "a";
  for (int i = 0; i < 100000; ++i) deep += ".a";
  for (std::string text : {deep + " = 1", "[" + deep + "]", "[[" + deep + "]]",
                           "x = { " + deep + " = 1 }", "\n\"q\"" + deep.substr(1) + " = 1"}) {
    // A quoted part reports the line where its string starts, which is 2 after the leading
    // newline.
    std::string line = text[0] == '\n' ? "2" : "1";
    EXPECT_EQ(ParseError("toml", text), "line " + line + ": dotted key with more than 100 parts")
        << text.substr(0, 10);
  }
}

TEST(TomlKeysTest, CountsOnlyKeyParts) {
  std::string dots(1000, '.');
  std::string parts;
  // parts is "a." repeated 150 times. Followed by a key it makes a run of 151 parts, but inside
  // strings or comments it counts for nothing.
  for (int i = 0; i < 150; ++i) parts += "a.";
  struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"a = \"" + parts + "\"", true},              // in a basic string
      {"a = '" + parts + "'", true},                // in a literal string
      {"a = \"\"\"\n" + parts + "\n\"\"\"", true},  // in multi-line strings
      {"a = '''x''''\nb = '''\n" + parts + "'''", true},
      {"a = \"\\\"" + parts + "\"", true},  // after an escaped quote
      {"# " + parts, true},                 // in a comment
      {"a = 1.5\nb = 1979-05-27T07:32:00.999", true},
      {"a = [" + dots + "]", true},  // dots alone make no key
      {parts + "a = 1", false},
      {"a = \"x\"\n" + parts + "b = 1", false},
      {"[ a . \"b\" . 'c' ]\n" + parts + "a = 1", false},  // blanks and quotes between parts
  };
  for (const auto& c : cases) {
    // An Error tests true when set, so the negation is true when the check passes.
    EXPECT_EQ(!formats::CheckTomlKeyDepth(c.text, 100), c.ok) << c.text.substr(0, 40);
  }
  // The bound itself is allowed.
  std::string hundred = "a";
  // Part allows a count equal to the bound. 100 parts make 99 tables below the root, at depths 2
  // to 100, so the reader accepts them as well.
  for (int i = 1; i < 100; ++i) hundred += ".a";
  EXPECT_FALSE(formats::CheckTomlKeyDepth(hundred + " = 1", 100));
  EXPECT_EQ(ParseError("toml", hundred + " = 1"), "<no error>");
}

}  // namespace
}  // namespace thrum::settings
