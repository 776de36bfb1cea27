/*
 * Checks the string helpers against fixed tables of input and expected output: quoting, UTF-8
 * sequence lengths, ASCII case and trimming, and edit distance. Each table-driven test loops over
 * its cases and adds the input to the failure message, so a failing case names itself. The tests
 * share no state.
 */
#include "base/strings/strings.h"

#include <string>

#include "gtest/gtest.h"

namespace thrum::strings {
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
      {"\xc2\xa0", "\"\xc2\xa0\""},        // the first character past C1
      {"\xff\xc0\xaf\xed\xa0\x80",
       R"("\xff\xc0\xaf\xed\xa0\x80")"},              // invalid, overlong, surrogate
      {"\xe2\x82", R"("\xe2\x82")"},                  // cut short
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
  };
  // Streaming c.in raw means a failing control-byte case writes those bytes into the message as
  // they are.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Utf8Test, SequenceLengths) {
  const struct {
    std::string in;
    size_t want;
  } cases[] = {
      {"a", 0},        {"\xc3\xa9", 2},     {"\xe2\x82\xac", 3},     {"\xf0\x9f\x98\x80", 4},
      {"\xc1\xbf", 0}, {"\xe0\x9f\xbf", 0}, {"\xed\xa0\x80", 0},     {"\xf0\x8f\xbf\xbf", 0},
      {"\xe2\x82", 0}, {"\x80", 0},         {"\xf5\x80\x80\x80", 0},
  };
  // Quoting the input keeps the invalid and non-ASCII cases readable in a failure message.
  for (const auto& c : cases) EXPECT_EQ(Utf8SequenceLength(c.in, 0), c.want) << Quote(c.in);
}

TEST(AsciiTest, CaseAndSpaceTouchOnlyAscii) {
  // The multi-byte sequence after the hyphen passes through unchanged in both directions.
  EXPECT_EQ(AsciiLower("MiXed-\xc3\x89"), "mixed-\xc3\x89");
  EXPECT_EQ(AsciiUpper("MiXed-\xc3\xa9"), "MIXED-\xc3\xa9");
  EXPECT_EQ(TrimSpace(" \t\n\v\f\ra b\r\n"), "a b");
  EXPECT_EQ(TrimSpace("\xc2\xa0x\xc2\xa0"), "\xc2\xa0x\xc2\xa0");  // no-break space stays
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimLeftSpace("  a "), "a ");
}

// Swapped neighbours count as two substitutions, not one edit: "hlep" to "help" is 2.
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
}  // namespace thrum::strings
