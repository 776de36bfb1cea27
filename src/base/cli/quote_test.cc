#include "base/cli/quote.h"

#include <string>

#include "gtest/gtest.h"

namespace thrum::cli {
namespace {

TEST(QuoteTest, EscapesWhatWouldBreakTheLine) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"start", R"("start")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x01\x1b[2J\x7f", R"("\x01\x1b[2J\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // valid UTF-8 stays
      {"\xc2\x85", R"("\u0085")"},         // C1 control character
      {"\xff\xc0\xaf\xed\xa0\x80",
       R"("\xff\xc0\xaf\xed\xa0\x80")"},  // invalid, overlong, surrogate
      {"\xe2\x82", R"("\xe2\x82")"},      // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(QuoteTest, QuoteCharUsesSingleQuotes) {
  EXPECT_EQ(QuoteChar('x'), "'x'");
  EXPECT_EQ(QuoteChar('"'), "'\"'");
  EXPECT_EQ(QuoteChar('\''), R"('\'')");
  EXPECT_EQ(QuoteChar('\\'), R"('\\')");
  EXPECT_EQ(QuoteChar('\n'), R"('\n')");
  EXPECT_EQ(QuoteChar('\x01'), R"('\x01')");
  EXPECT_EQ(QuoteChar('\xc3'), R"('\xc3')");
}

TEST(QuoteTest, BackquoteFallsBackWhenAmbiguous) {
  EXPECT_EQ(Backquote("nope"), "`nope`");
  EXPECT_EQ(Backquote("a\tb \xc3\xa9"), "`a\tb \xc3\xa9`");
  EXPECT_EQ(Backquote("a`b"), R"("a`b")");
  EXPECT_EQ(Backquote("a\nb"), R"("a\nb")");
  EXPECT_EQ(Backquote("\xff"), R"("\xff")");
}

TEST(EditDistanceTest, CountsSingleCharacterEditsIgnoringCase) {
  const struct {
    const char *a, *b;
    int want;
  } cases[] = {
      {"strat", "start", 2},    {"START", "start", 0}, {"stop", "start", 3}, {"", "abc", 3},
      {"kitten", "sitting", 3}, {"hlep", "help", 2},   {"sart", "start", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(EditDistanceIgnoringCase(c.a, c.b), c.want) << c.a;
}

}  // namespace
}  // namespace thrum::cli
