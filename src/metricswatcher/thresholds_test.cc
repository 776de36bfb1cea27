/*
 * Checks the threshold parsers and New() against exact values and messages. A size text passes
 * three checks in turn: the RE2 shape check, ParseNumber, then the signed 64-bit range check. Each
 * rejected size's expected message shows which of the three stopped it. New() prefixes the
 * parser's message with the threshold's name and text.
 */
#include "metricswatcher/thresholds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "metricswatcher/watcher.h"

namespace thrum::metricswatcher {
namespace {

// Products are truncated toward zero: 3.9 gives 3, and 1.0000005k gives 1000.0005, hence 1000. The
// i and b after the unit are each optional, so 3i passes.
TEST(ParseSizeTest, AcceptedSizes) {
  const struct {
    const char* text;
    std::int64_t bytes;
  } cases[] = {
      {"512", 512},
      {"64b", 64},
      {"3.9", 3},
      {"0.5k", 500},
      {"10 kB", 10000},
      {"100MB", 100000000},
      {"1.5G", 1500000000},
      {"2 GiB", 2000000000},
      {"2GB", 2000000000},
      {"1.0000005k", 1000},
      {"7KIB", 7000},
      {"3i", 3},
      {"1t", 1000000000000},
      {"9P", 9000000000000000},
      {"0", 0},
      {"007", 7},
      {"9223372036854774784", 9223372036854774784},  // The largest double below 2^63.
  };
  for (const auto& c : cases) {
    const Result<std::int64_t> r = ParseSize(c.text);
    EXPECT_FALSE(r.err) << c.text << ": " << r.err.message();
    EXPECT_EQ(r.value, c.bytes) << c.text;
  }
}

// The shape check wants digits on both sides of a point, so .5G and 5.G fail there even though
// ParseNumber takes .5 and 5. The shape check allows several .digits groups, so 1.5.5G reaches
// ParseNumber and fails with that parser's message.
TEST(ParseSizeTest, RejectedSizes) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"12x", "invalid size: '12x'"},
      {"-5", "invalid size: '-5'"},
      {" 1G", "invalid size: ' 1G'"},
      {"1G ", "invalid size: '1G '"},
      {"1G\n", "invalid size: '1G\n'"},
      {"1  G", "invalid size: '1  G'"},
      {".5G", "invalid size: '.5G'"},
      {"5.G", "invalid size: '5.G'"},
      {"1e3", "invalid size: '1e3'"},
      {"1bi", "invalid size: '1bi'"},
      {"", "invalid size: ''"},
      {"1.5.5G", "parsing \"1.5.5\": invalid syntax"},
      {"10000P", "size out of range: '10000P'"},
      // Rounds to 2^63 as a double.
      {"9223372036854775807", "size out of range: '9223372036854775807'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseSize(c.text).err.message(), c.message) << c.text;
  }
  // A number part beyond the double range fails in the number parser.
  EXPECT_EQ(ParseSize(std::string(400, '9')).err.message(),
            "parsing \"" + std::string(400, '9') + "\": value out of range");
}

// 1e-400 is below the smallest double, and its decimal magnitude (-400 + 1) is not positive, so
// ParseNumber reads it as zero instead of failing.
TEST(ParseNumberTest, AcceptedNumbers) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"80", 80},     {"-5", -5},   {"+7.5", 7.5},    {"0.5", 0.5},     {".5", 0.5},
      {"5.", 5},      {"1e2", 100}, {"1E+2", 100},    {"2.5e-1", 0.25}, {"1e-400", 0},
      {"-1e-400", 0}, {"150", 150}, {"1e308", 1e308},
  };
  for (const auto& c : cases) {
    const Result<double> r = ParseNumber(c.text);
    EXPECT_FALSE(r.err) << c.text << ": " << r.err.message();
    EXPECT_EQ(r.value, c.value) << c.text;
  }
  // The zero for -1e-400 is -0.0: it equals 0 in the table but keeps its sign bit.
  EXPECT_TRUE(std::signbit(ParseNumber("-1e-400").value));
}

// 1e309 is out of range rather than invalid, and so is a twenty-digit exponent, which the syntax
// check saturates. The last case shows that tabs, quotes and non-printable bytes are escaped in
// the quoted text.
TEST(ParseNumberTest, RejectedNumbers) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "parsing \"\": invalid syntax"},
      {"abc", "parsing \"abc\": invalid syntax"},
      {" 80", "parsing \" 80\": invalid syntax"},
      {"80 ", "parsing \"80 \": invalid syntax"},
      {"80%", "parsing \"80%\": invalid syntax"},
      {"+-1", "parsing \"+-1\": invalid syntax"},
      {".", "parsing \".\": invalid syntax"},
      {"1e", "parsing \"1e\": invalid syntax"},
      {"1e+", "parsing \"1e+\": invalid syntax"},
      {"0x10", "parsing \"0x10\": invalid syntax"},
      {"inf", "parsing \"inf\": invalid syntax"},
      {"NaN", "parsing \"NaN\": invalid syntax"},
      {"1_000", "parsing \"1_000\": invalid syntax"},
      {"1e309", "parsing \"1e309\": value out of range"},
      {"-1e99999999999999999999", "parsing \"-1e99999999999999999999\": value out of range"},
      {"8\t\"\x01\xff", "parsing \"8\\t\\\"\\x01\\xff\": invalid syntax"},
  };
  for (const auto& c : cases) {
    const Result<double> r = ParseNumber(c.text);
    EXPECT_EQ(r.err.message(), c.message) << c.text;
  }
}

// 2GB is decimal, 2 * 1e9 bytes. The memory text is checked first, so 12x with abc reports only
// memory. The CPU text keeps its leading space, which doubles the space after the colon.
TEST(NewTest, ThresholdsAndMessages) {
  auto [w, err] = New("2GB", "80.5");
  ASSERT_FALSE(err);
  EXPECT_EQ(w->mthreshold, 2000000000);
  EXPECT_EQ(w->cthreshold, 80.5);
  EXPECT_EQ(w->delay, std::chrono::seconds(30));
  EXPECT_TRUE(w->mfetcher && w->cfetcher);

  auto [none, none_err] = New("", "");
  ASSERT_FALSE(none_err);
  EXPECT_FALSE(none->mthreshold.has_value());
  EXPECT_FALSE(none->cthreshold.has_value());

  const struct {
    const char* mem;
    const char* cpu;
    const char* message;
  } bad[] = {
      {"12x", "", "Invalid mem threshold: 12x. invalid size: '12x'"},
      {"12x", "abc", "Invalid mem threshold: 12x. invalid size: '12x'"},
      {"1.5.5G", "", "Invalid mem threshold: 1.5.5G. parsing \"1.5.5\": invalid syntax"},
      {"", "abc", "Invalid cpu threshold: abc. parsing \"abc\": invalid syntax"},
      {"1G", " 80", "Invalid cpu threshold:  80. parsing \" 80\": invalid syntax"},
  };
  for (const auto& c : bad) {
    auto [bw, berr] = New(c.mem, c.cpu);
    EXPECT_EQ(bw, nullptr);
    EXPECT_EQ(berr.message(), c.message);
  }
}

}  // namespace
}  // namespace thrum::metricswatcher
