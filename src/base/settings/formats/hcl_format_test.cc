/*
 * Tests the HCL reader through the shared MustParse and ParseError helpers, which take a format
 * name and the text. The cases cover value types and string decoding, blocks, labels and objects
 * becoming nested tables that merge, the heredoc forms, exact error messages with line and column,
 * and the bound on nesting depth.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/settings/formats/test_util.h"

namespace thrum::settings {
namespace {

using testing::Int;
using testing::MustParse;
using testing::Nest;
using testing::ParseError;
using testing::Str;

TEST(HclFormatTest, AttributesAndValues) {
  // The text uses all three comment forms, two items on one line separated by a comma, a trailing
  // comma in a list, and a quoted key.
  Table t = MustParse("hcl", R"(
# comment
// comment
/* a
   comment */
Int = 80
neg = -3
hex = 0x1F
float = 7.5
exp = 1e3
big = 99999999999999999999
yes = true, no = false
text = "a\tb \"q\" \u00e9 \x41 \101"
interp = "${lookup(var.map, "key")}\n"
list = [1, "two", [3], { four = 4 },]
empty = []
"quoted key" = "x"
metrics.memory = 80
)");
  EXPECT_EQ(t["Int"], Int(80));
  EXPECT_EQ(t["neg"], Int(-3));
  EXPECT_EQ(t["hex"], Int(31));
  EXPECT_EQ(t["float"], Value(7.5));
  EXPECT_EQ(t["exp"], Value(1000.0));
  // The integer is too large for int64, so it becomes a double.
  EXPECT_EQ(t["big"], Value(99999999999999999999.0));
  EXPECT_EQ(t["yes"], Value(true));
  EXPECT_EQ(t["no"], Value(false));
  EXPECT_EQ(t["text"], Str("a\tb \"q\" \xC3\xA9 A A"));
  // Inside ${...} the quotes around key do not end the string and are kept as written, while the
  // \n after the closing brace is decoded to a newline.
  EXPECT_EQ(t["interp"], Str("${lookup(var.map, \"key\")}\n"));
  EXPECT_EQ(t["list"],
            Value(List{Int(1), Str("two"), Value(List{Int(3)}), Value(Table{{"four", Int(4)}})}));
  EXPECT_EQ(t["empty"], Value(List{}));
  EXPECT_EQ(t["quoted key"], Str("x"));
  EXPECT_EQ(t["metrics.memory"], Int(80));  // a dotted name is one key
}

TEST(HclFormatTest, BlocksBecomeNestedTables) {
  Table t = MustParse("hcl", R"(
metrics { memory = 80 }
metrics { cpu = 7.5 }
process = { condition = "java" }
service "web" { port = 80 }
service "db" "primary" { port = 5432 }
service "web" { tls = true }
)");
  // The two metrics blocks merge into one table, and the second service "web" block merges into
  // the first, beside the db.primary table built from two labels.
  EXPECT_EQ(t["metrics"], Value(Table{{"memory", Int(80)}, {"cpu", Value(7.5)}}));
  EXPECT_EQ(t["process"], Value(Table{{"condition", Str("java")}}));
  EXPECT_EQ(t["service"],
            Value(Table{{"web", Value(Table{{"port", Int(80)}, {"tls", Value(true)}})},
                        {"db", Value(Table{{"primary", Value(Table{{"port", Int(5432)}})}})}}));
}

TEST(HclFormatTest, Heredocs) {
  Table t = MustParse("hcl",
                      "plain = <<EOF\n  one\ntwo\nEOF\n"
                      "indented = <<-EOT\n    one\n      two\n    EOT\n"
                      "crlf = <<EOF\r\nx\r\nEOF\r\n"
                      "none = <<EOF\nEOF\n");
  // <<EOF keeps indentation; <<-EOT strips the four spaces both lines share and leaves two on the
  // second; a CR before a line end is dropped; a closing line right after the opener gives an
  // empty string.
  EXPECT_EQ(t["plain"], Str("  one\ntwo\n"));
  EXPECT_EQ(t["indented"], Str("one\n  two\n"));
  EXPECT_EQ(t["crlf"], Str("x\n"));
  EXPECT_EQ(t["none"], Str(""));
}

TEST(HclFormatTest, Errors) {
  struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"a = \"open\nb = 1", "line 1, column 5: unterminated string"},
      {"a = \"\\q\"", "line 1, column 6: invalid escape in string"},
      {"a = \"\\uD800\"", "line 1, column 6: invalid escape in string"},
      {"a = <<EOF\nno end\n", "line 1, column 10: heredoc without its closing line \"EOF\""},
      {"a = <<EOF x\nEOF\n", "line 1, column 10: a heredoc marker must end its line"},
      {"a = 1\nb =", "line 2, column 4: expected a value, found end of file"},
      {"a = value", "line 1, column 5: unexpected name \"value\" (a text value needs quotes)"},
      {"a 1", "line 1, column 3: expected \"=\" or \"{\" after \"a\", found number 1"},
      {"a \"b\" = 1", "line 1, column 7: expected \"{\" after the block labels, found \"=\""},
      {"}", "line 1, column 1: expected a name, found \"}\""},
      {"a { b = 1", "line 1, column 10: expected \"}\", found end of file"},
      {"a = [1 2]", "line 1, column 8: expected \",\" or \"]\", found number 2"},
      {"a = 12abc", "line 1, column 7: invalid number"},
      {"a = 99999999999999999999999999999999999999999999999999e999",
       "line 1, column 5: number out of range: "
       "99999999999999999999999999999999999999999999999999e999"},
      {"a = 0xFFFFFFFFFFFFFFFFFF", "line 1, column 5: number out of range: 0xFFFFFFFFFFFFFFFFFF"},
      {"/* open", "line 1, column 1: unterminated comment"},
      {"a = @", "line 1, column 5: unexpected character \"@\""},
  };
  // A bad string or escape reports the column of its opening quote or backslash, and a heredoc
  // without an end reports the line end after its marker, column 10 here.
  for (const auto& c : cases) EXPECT_EQ(ParseError("hcl", c.text), c.message) << c.text;
}

TEST(HclFormatTest, NestingIsBounded) {
  // The file's table is level 1, so 99 lists reach level 100 and pass; the hundredth bracket, at
  // column 4 + 100 = 104, would be level 101.
  EXPECT_EQ(ParseError("hcl", "a = " + Nest(99, "[", "1", "]")), "<no error>");
  EXPECT_EQ(ParseError("hcl", "a = " + Nest(100, "[", "1", "]")),
            "line 1, column 104: nesting deeper than 100 levels");
  // Each "a {" takes three columns, so the hundredth brace, the first past level 100, sits at
  // column 300.
  EXPECT_EQ(ParseError("hcl", Nest(100000, "a {", "", "}")),
            "line 1, column 300: nesting deeper than 100 levels");
  std::string labels = "a";
  for (int i = 0; i < 100; ++i) labels += " \"l\"";
  // A block with 100 labels asks for depth 1 + 101 names = 102, so it fails at its brace, column 1
  // + 400 + 2 = 403, before any table is built.
  EXPECT_EQ(ParseError("hcl", labels + " {}"),
            "line 1, column 403: nesting deeper than 100 levels");
}

}  // namespace
}  // namespace thrum::settings
