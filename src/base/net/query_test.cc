/*
 * Tests query parsing, the reporting of malformed escapes, the encoding order and the escaping,
 * including a round trip of all 256 byte values.
 */
#include "base/net/query.h"

#include <gtest/gtest.h>

#include "base/net/escape.h"

namespace thrum::net {
namespace {

TEST(QueryTest, Parse) {
  // In "&&a&=x&", empty pairs are skipped, a bare "a" gets an empty value and "=x" gets an empty
  // key; "%4" and a lone "%" fail as short escapes.
  const std::pair<std::string, Values> cases[] = {
      {"", {}},
      {"a=1&b=2&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}},
      {"a=1;b=2", {{"a", {"1"}}, {"b", {"2"}}}},
      {"&&a&=x&", {{"", {"x"}}, {"a", {""}}}},
      {"k+1=v+w%2B%26", {{"k 1", {"v w+&"}}}},
      {"a=b=c", {{"a", {"b=c"}}}},
      // Malformed escapes drop only their own pair.
      {"x=%zz&y=1&%4=2&z=%", {{"y", {"1"}}}},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(ParseQuery(in), want) << in;
  }
}

TEST(QueryTest, ParseReportsFirstDroppedPair) {
  Error err;
  ParseQuery("a=1&b=%g1&c=%", &err);
  // The second pair fails first, and the error of the third does not replace it.
  EXPECT_EQ(err.message(), R"(invalid URL escape "%g1")");
}

TEST(QueryTest, Encode) {
  Values v{{"host_name", {"my host/1"}}, {"accountIdentifier", {"x", "a&b"}}, {"empty", {}}};
  // "accountIdentifier" sorts before "host_name", and "empty" has no values, so it writes nothing.
  EXPECT_EQ(EncodeQuery(v), "accountIdentifier=x&accountIdentifier=a%26b&host_name=my+host%2F1");
  EXPECT_EQ(EncodeQuery({}), "");
  EXPECT_EQ(EncodeQuery({{"", {""}}}), "=");
}

TEST(QueryTest, QueryEscapeKeepsOnlyUnreserved) {
  EXPECT_EQ(QueryEscape("aZ09-_.~ !*'()/?:@#%+\xc3\xa9"),
            "aZ09-_.~+%21%2A%27%28%29%2F%3F%3A%40%23%25%2B%C3%A9");
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  auto back = QueryUnescape(QueryEscape(all));
  ASSERT_FALSE(back.err);
  EXPECT_EQ(back.value, all);
}

}  // namespace
}  // namespace thrum::net
