/*
 * Checks single-byte quoting and the cases where Backquote falls back to double quotes.
 */
#include "base/cli/quote.h"

#include <string>

#include "gtest/gtest.h"

namespace thrum::cli {
namespace {

TEST(CliQuoteTest, QuoteCharUsesSingleQuotes) {
  EXPECT_EQ(QuoteChar('x'), "'x'");
  EXPECT_EQ(QuoteChar('"'), "'\"'");
  EXPECT_EQ(QuoteChar('\''), R"('\'')");
  EXPECT_EQ(QuoteChar('\\'), R"('\\')");
  EXPECT_EQ(QuoteChar('\n'), R"('\n')");
  EXPECT_EQ(QuoteChar('\x01'), R"('\x01')");
  // A lone byte above 0x7f is escaped rather than printed raw.
  EXPECT_EQ(QuoteChar('\xc3'), R"('\xc3')");
}

TEST(CliQuoteTest, BackquoteFallsBackWhenAmbiguous) {
  EXPECT_EQ(Backquote("nope"), "`nope`");
  // A tab and a valid two-byte UTF-8 sequence still allow back quotes, while a lone 0xff below
  // does not.
  EXPECT_EQ(Backquote("a\tb \xc3\xa9"), "`a\tb \xc3\xa9`");
  EXPECT_EQ(Backquote("a`b"), R"("a`b")");
  EXPECT_EQ(Backquote("a\nb"), R"("a\nb")");
  EXPECT_EQ(Backquote("\xff"), R"("\xff")");
}

}  // namespace
}  // namespace thrum::cli
