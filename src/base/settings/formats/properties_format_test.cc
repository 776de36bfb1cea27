/*
 * Tests the properties reader through ParseConfig with type "properties". MustParse is used for
 * input that must load, and ParseError for the exact failure text. Case tables cover line syntax,
 * key nesting, "${name}" expansion and each limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/settings/formats/test_util.h"

namespace thrum::settings {
namespace {

using testing::MustParse;
using testing::ParseError;
using testing::Str;

// A flat properties file with one key, "k": its value.
std::string ValueOf(const std::string& text) {
  // MustParse records a failure but still returns a table. A failed parse therefore shows here as
  // "<missing>", which also tells an absent key from an empty value.
  Table t = MustParse("properties", text);
  auto it = t.find("k");
  return it == t.end() ? "<missing>" : std::get<std::string>(it->second.v);
}

TEST(PropertiesFormatTest, LineSyntax) {
  struct {
    std::string text;
    std::string value;
  } cases[] = {
      {"k=v", "v"},
      {"k = v", "v"},
      {"k:v", "v"},
      {"k v", "v"},
      {"  k \t: \f v w  ", "v w  "},  // trailing blanks belong to the value
      {"k=", ""},
      {"k", ""},
      {"k==v", "=v"},
      {"# k=comment\n! k=also\nk=v", "v"},
      {"k=a\\\n    b\\\n\tc", "abc"},  // continued lines lose their indentation
      {"k=a\\\\\nx=b", "a\\"},         // an even run of backslashes does not continue
      {"k=a\\\r\n  b", "ab"},
      {"x=1\rk=v\r", "v"},
      {"k=\\t\\n\\r\\f\\=\\:\\#\\q", "\t\n\r\f=:#q"},
      {"k=\\u00e9\\u20AC", "\xC3\xA9\xE2\x82\xAC"},
      {"k=\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},  // a surrogate pair is one character
      {"k=\\uD83D", "\xEF\xBF\xBD"},             // a lone surrogate is replaced
      {"k=caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xEF\xBB\xBFk=v", "v"},
      {"k=1\nk=2", "2"},
      {"k=a\\", "a"},  // a continuation at the end of the file
  };
  for (const auto& c : cases) EXPECT_EQ(ValueOf(c.text), c.value) << c.text;
}

TEST(PropertiesFormatTest, KeysNestAtDotsWithTheLastPartLowerCased) {
  // Only the last part is lower-cased, so "Metrics" and "metrics" stay separate tables, while the
  // single-part "ApiURL" becomes "apiurl".
  Table t = MustParse("properties",
                      "Metrics.Memory = 80\nmetrics.cpu = 7.5\nkey\\ with\\ blanks = x\n"
                      "a\\=b = y\nApiURL = u\n");
  EXPECT_EQ(t["Metrics"], Value(Table{{"memory", Str("80")}}));
  EXPECT_EQ(t["metrics"], Value(Table{{"cpu", Str("7.5")}}));
  EXPECT_EQ(t["key with blanks"], Str("x"));
  EXPECT_EQ(t["a=b"], Str("y"));
  EXPECT_EQ(t["apiurl"], Str("u"));
}

TEST(PropertiesFormatTest, AKeyAndItsDottedExtensionAreBothKept) {
  // "a" already holds a string, so "a.b" cannot descend into it and is kept whole as the root key
  // "a.b".
  Table t = MustParse("properties", "a = 1\na.b = 2\n");
  EXPECT_EQ(t["a"], Str("1"));
  EXPECT_EQ(t["a.b"], Str("2"));
}

TEST(PropertiesFormatTest, ReferencesExpand) {
  // Expansion runs only after every line is read, so "late" sees "later". An unknown name and an
  // unclosed "${" stay as written.
  Table t = MustParse("properties",
                      "host = example.test\n"
                      "base = https://${host}\n"
                      "api.url = ${base}/v1 and ${base}\n"
                      "other = ${missing} ${host\n"
                      "late = ${later}\n"
                      "later = soon\n");
  EXPECT_EQ(t["api"],
            Value(Table{{"url", Str("https://example.test/v1 and https://example.test")}}));
  EXPECT_EQ(t["other"], Str("${missing} ${host"));
  EXPECT_EQ(t["late"], Str("soon"));
}

TEST(PropertiesFormatTest, Errors) {
  std::string chain;
  for (int i = 0; i < 150; ++i)
    chain += "p" + std::to_string(i) + "=${p" + std::to_string(i + 1) + "}\n";
  // 150 dots make 151 empty parts, more than the 100 that Insert allows.
  std::string deep_key(150, '.');
  std::string laughs = "a=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n";
  // Each of b to k holds ten references to the letter before it, so values grow tenfold per
  // letter. The running byte count passes 16 MiB long before k would be built.
  for (char c = 'b'; c <= 'k'; ++c) {
    laughs += std::string(1, c) + "=";
    for (int i = 0; i < 10; ++i) laughs += "${" + std::string(1, static_cast<char>(c - 1)) + "}";
    laughs += "\n";
  }
  struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"a=1\nk=\\u12", "line 2: malformed \\uXXXX escape"},
      {"\\uXYZW=1", "line 1: malformed \\uXXXX escape"},
      {"a = ${a}", "line 1: circular reference to \"a\""},
      {"a = ${b}\nb = x${c}\nc = ${a}", "line 1: circular reference to \"a\""},
      {chain, "line 102: references nested deeper than 100 levels"},
      {deep_key + "=1", "line 1: key with more than 100 parts"},
      {laughs, "property references expand to more than 16 MiB"},
  };
  // Only 40 characters of each input are printed, since several inputs are very long.
  for (const auto& c : cases)
    EXPECT_EQ(ParseError("properties", c.text), c.message) << c.text.substr(0, 40);
}

}  // namespace
}  // namespace thrum::settings
