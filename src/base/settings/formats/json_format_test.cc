/*
 * Tests the JSON reader through the shared helpers: that values keep their types, that a later
 * duplicate key wins, an empty object after a byte order mark, the messages passed up from
 * json::Read, and the nesting bound.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/settings/formats/test_util.h"

namespace thrum::settings {
namespace {

using testing::Int;
using testing::MustParse;
using testing::Nest;
using testing::ParseError;
using testing::Str;

TEST(JsonFormatTest, ValuesKeepTheirTypes) {
  Table t = MustParse("json", R"({
    "int": 80, "neg": -3, "max": 9223372036854775807, "big": 18446744073709551615,
    "float": 7.5, "exp": 1e3, "yes": true, "nothing": null,
    "text": "caf\u00e9 \"q\"", "list": [1, "two", [3]], "Nested": {"Key": {"deep": false}}
  })");
  EXPECT_EQ(t["int"], Int(80));
  EXPECT_EQ(t["neg"], Int(-3));
  // INT64_MAX still fits and stays an integer, while 2^64 - 1 falls back to a double.
  EXPECT_EQ(t["max"], Int(INT64_MAX));
  EXPECT_EQ(t["big"], Value(18446744073709551615.0));  // beyond int64: a double
  EXPECT_EQ(t["float"], Value(7.5));
  EXPECT_EQ(t["exp"], Value(1000.0));
  EXPECT_EQ(t["yes"], Value(true));
  // null becomes an empty Value.
  EXPECT_EQ(t["nothing"], Value());
  EXPECT_EQ(t["text"], Str("caf\xC3\xA9 \"q\""));
  EXPECT_EQ(t["list"], Value(List{Int(1), Str("two"), Value(List{Int(3)})}));
  EXPECT_EQ(t["Nested"], Value(Table{{"Key", Value(Table{{"deep", Value(false)}})}}));
}

TEST(JsonFormatTest, LaterDuplicateKeyWins) {
  EXPECT_EQ(MustParse("json", R"({"a": 1, "a": 2})")["a"], Int(2));
}

TEST(JsonFormatTest, EmptyObjectAndByteOrderMark) {
  // A leading UTF-8 byte order mark is accepted.
  EXPECT_TRUE(MustParse("json", "\xEF\xBB\xBF{}").empty());
}

TEST(JsonFormatTest, Errors) {
  struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal"},
      {"[1, 2]", "the top level of the file is not a JSON object"},
      {"\"text\"", "the top level of the file is not a JSON object"},
      {"null", "the top level of the file is not a JSON object"},
      {"{\"a\": 1} x",
       "parse error at line 1, column 10: syntax error while parsing value - "
       "invalid literal; last read: '1} x'; expected end of input"},
      {"{\"a\": 1e400}", "number overflow parsing '1e400'"},
      {"{\"a\": \"\xFF\"}",
       "parse error at line 1, column 8: syntax error while parsing value "
       "- invalid string: ill-formed UTF-8 byte; last read: '\"\xFF'"},
      {"{\"a\": 1 // note\n}",
       "parse error at line 1, column 9: syntax error while parsing "
       "object - invalid literal; last read: '1 /'; expected '}'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError("json", c.text), c.message) << c.text;
}

TEST(JsonFormatTest, NestingIsBounded) {
  // With the root object counted as one level, 99 arrays fit within 100 and a hundredth goes over.
  EXPECT_EQ(ParseError("json", "{\"a\": " + Nest(99, "[", "1", "]") + "}"), "<no error>");
  EXPECT_EQ(ParseError("json", "{\"a\": " + Nest(100, "[", "1", "]") + "}"),
            "nesting deeper than 100 levels");
  // Far deeper input stops at the bound instead of exhausting the stack.
  EXPECT_EQ(ParseError("json", Nest(1000000, "{\"a\":", "1", "}")),
            "nesting deeper than 100 levels");
}

}  // namespace
}  // namespace thrum::settings
