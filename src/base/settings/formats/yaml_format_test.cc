/*
 * Tests scalar typing by calling ResolveYamlScalar directly, and the whole reader through the
 * MustParse and ParseError helpers, which take a format name and the text. The cases cover
 * core-schema typing, explicit tags, keys that are not strings, empty documents, anchors, aliases
 * and merges, error messages with their line and column, and the bounds on nesting depth and alias
 * expansion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/settings/formats/test_util.h"
#include "base/settings/formats/yaml_scalar.h"

namespace thrum::settings {
namespace {

using formats::ResolveYamlScalar;
using testing::Int;
using testing::MustParse;
using testing::Nest;
using testing::ParseError;
using testing::Str;

// The full form in which the parser reports a !!int tag.
constexpr char kInt[] = "tag:yaml.org,2002:int";

TEST(YamlScalarTest, PlainScalarsAreTypedByTheCoreSchema) {
  struct {
    const char* text;
    Value want;
  } cases[] = {
      {"", Value()},
      {"~", Value()},
      {"null", Value()},
      {"NULL", Value()},
      {"true", Value(true)},
      {"False", Value(false)},
      {"yes", Str("yes")},
      {"off", Str("off")},  // YAML 1.1 words are strings
      {"80", Int(80)},
      {"-3", Int(-3)},
      {"+7", Int(7)},
      {"0o17", Int(15)},
      {"0xff", Int(255)},
      {"9223372036854775808", Value(9223372036854775808.0)},  // too big: a double
      {"0xffffffffffffffffff", Str("0xffffffffffffffffff")},
      {"0x", Str("0x")},
      {"0x-5", Str("0x-5")},
      {"1_000", Str("1_000")},
      {"7.5", Value(7.5)},
      {".5", Value(0.5)},
      {"5.", Value(5.0)},
      {"-1e3", Value(-1000.0)},
      {"1e400", Value(std::numeric_limits<double>::infinity())},
      {"-.inf", Value(-std::numeric_limits<double>::infinity())},
      {"1.2.3", Str("1.2.3")},
      {"e5", Str("e5")},
      {"1e", Str("1e")},
      {"2001-12-14", Value(Date{"2001-12-14"})},
      {"2001-12-14t21:59:43.10-05:00", Value(Date{"2001-12-14t21:59:43.10-05:00"})},
      {"2001-12-14 21:59:43.10 Z", Value(Date{"2001-12-14 21:59:43.10 Z"})},
      {"2001-1-14", Str("2001-1-14")},
      {"2001-12-14 noon", Str("2001-12-14 noon")},
      {"80%", Str("80%")},
      {"2GB", Str("2GB")},
  };
  for (const auto& c : cases) {
    Value got;
    // "?" is the tag of a plain, unquoted scalar, so these go through the core-schema typing.
    ASSERT_TRUE(ResolveYamlScalar("?", c.text, &got)) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
  // NaN is checked on its own because NaN never compares equal, so an EXPECT_EQ on it would fail.
  Value nan;
  ASSERT_TRUE(ResolveYamlScalar("?", ".nan", &nan));
  EXPECT_TRUE(std::isnan(std::get<double>(nan.v)));
}

TEST(YamlScalarTest, TagsDecide) {
  Value v;
  // A quoted scalar carries the "!" tag, so "80" stays a string and is not typed.
  ASSERT_TRUE(ResolveYamlScalar("!", "80", &v));  // quoted
  EXPECT_EQ(v, Str("80"));
  ASSERT_TRUE(ResolveYamlScalar("tag:yaml.org,2002:str", "true", &v));
  EXPECT_EQ(v, Str("true"));
  ASSERT_TRUE(ResolveYamlScalar(kInt, "0x10", &v));
  EXPECT_EQ(v, Int(16));
  // Under !!float the plain "3" is read as 3.0 rather than as an integer.
  ASSERT_TRUE(ResolveYamlScalar("tag:yaml.org,2002:float", "3", &v));
  EXPECT_EQ(v, Value(3.0));
  ASSERT_TRUE(ResolveYamlScalar("!local", "3", &v));
  EXPECT_EQ(v, Str("3"));
  EXPECT_FALSE(ResolveYamlScalar(kInt, "abc", &v));
  EXPECT_FALSE(ResolveYamlScalar("tag:yaml.org,2002:bool", "yes", &v));
}

// Only the first document is read, so the keys after "---" never appear.
TEST(YamlFormatTest, DocumentToTable) {
  Table t = MustParse("yaml", R"(
Name: shop
port: 8080
ratio: 7.5
quoted: "80"
empty:
list: [1, two, {three: 3}]
block:
  - a
  - b: c
Nested:
  Key: !!str 80
1: one
true: yes
~: nothing
---
ignored: second document
)");
  EXPECT_EQ(t["Name"], Str("shop"));
  EXPECT_EQ(t["port"], Int(8080));
  EXPECT_EQ(t["ratio"], Value(7.5));
  EXPECT_EQ(t["quoted"], Str("80"));
  // "empty:" reaches the handler as a null event and becomes a null Value, not an empty string.
  EXPECT_EQ(t["empty"], Value());
  EXPECT_EQ(t["list"], Value(List{Int(1), Str("two"), Value(Table{{"three", Int(3)}})}));
  EXPECT_EQ(t["block"], Value(List{Str("a"), Value(Table{{"b", Str("c")}})}));
  EXPECT_EQ(t["Nested"], Value(Table{{"Key", Str("80")}}));
  // Keys that are not strings are stored by their text.
  EXPECT_EQ(t["1"], Str("one"));
  EXPECT_EQ(t["true"], Str("yes"));
  // A null key keeps the text it was written with ("~"), taken from the source text at the event's
  // position.
  EXPECT_EQ(t["~"], Str("nothing"));
  EXPECT_FALSE(t.contains("ignored"));
}

TEST(YamlFormatTest, EmptyDocumentsGiveAnEmptyTable) {
  // "~" is a document whose root is null, and null is taken as an empty table just like no
  // document at all.
  for (const char* text : {"", "# only a comment\n", "---\n", "~\n"}) {
    EXPECT_TRUE(MustParse("yaml", text).empty()) << text;
  }
}

TEST(YamlFormatTest, AnchorsAliasesAndMerges) {
  Table t = MustParse("yml", R"(
base: &base {memory: 80, cpu: 50}
name: &n shop
copy: *base
names: [*n, *n]
*n : by alias
metrics:
  <<: *base
  cpu: 7.5
both:
  <<: [{a: 1, b: 1}, {b: 2, c: 2}]
)");
  Value base(Table{{"memory", Int(80)}, {"cpu", Int(50)}});
  EXPECT_EQ(t["copy"], base);
  EXPECT_EQ(t["names"], Value(List{Str("shop"), Str("shop")}));
  // An alias used as a key gives the text of its anchored scalar, here "shop".
  EXPECT_EQ(t["shop"], Str("by alias"));
  // Explicit keys win over merged ones, and earlier merged mappings over later ones.
  EXPECT_EQ(t["metrics"], Value(Table{{"memory", Int(80)}, {"cpu", Value(7.5)}}));
  EXPECT_EQ(t["both"], Value(Table{{"a", Int(1)}, {"b", Int(1)}, {"c", Int(2)}}));
}

TEST(YamlFormatTest, Errors) {
  struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"- a\n- b\n", "the top level of the file is not a YAML mapping"},
      {"just text\n", "the top level of the file is not a YAML mapping"},
      {"a: 1\nb: [1\n", "line 3, column 1: end of sequence flow not found"},
      {"a: *nowhere\n", "line 1, column 4: the referenced anchor is not defined"},
      {"a: 1\nb: 2\na: 3\n", "line 3, column 1: duplicate key \"a\""},
      {"a: !!int abc\n", "line 1, column 4: cannot read \"abc\" as tag:yaml.org,2002:int"},
      {"? [1, 2]\n: x\n", "line 1, column 3: a mapping key must be a scalar"},
      {"a: &x [1, *x]\n", "line 1, column 11: alias to an anchor that is not complete"},
      {"a:\n  <<: 5\n", "line 2, column 7: a merge key (<<) needs a mapping or a list of mappings"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError("yaml", c.text), c.message) << c.text;
}

// The root mapping takes one of the 100 levels, so the failure comes when a container would make
// the stack deeper than 100.
TEST(YamlFormatTest, NestingIsBounded) {
  EXPECT_EQ(ParseError("yaml", "a: " + Nest(99, "[", "1", "]")), "<no error>");
  EXPECT_EQ(ParseError("yaml", "a: " + Nest(100, "[", "1", "]")),
            "line 1, column 103: nesting deeper than 100 levels");
  std::string blocks;
  for (int i = 0; i < 200; ++i) blocks += std::string(i, ' ') + "k:\n";
  EXPECT_EQ(ParseError("yaml", blocks), "line 101, column 101: nesting deeper than 100 levels");
}

TEST(YamlFormatTest, AliasExpansionIsBounded) {
  // Each level doubles (here: tenfolds) the data; the last one would be 10^9 strings.
  std::string laughs =
      "a: &a [\"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", "
      "\"lol\"]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) laughs += (i ? ", *" : "*") + prev;
    laughs += "]\n";
  }
  EXPECT_EQ(ParseError("yaml", laughs).substr(0, 8), "line 6, ");
  EXPECT_NE(ParseError("yaml", laughs).find("expand to more than 16 MiB"), std::string::npos);
}

}  // namespace
}  // namespace thrum::settings
