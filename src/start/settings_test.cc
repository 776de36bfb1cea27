/*
 * Tests which texts the stall-bound parser accepts and refuses, the duration format, the capping
 * and warnings of UseStallBound, and that the shipped service unit's WatchdogSec equals the
 * default bound plus one minute, written the same way in the manual page and the README.
 */
#include "start/settings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace thrum::start {
namespace {

using std::chrono::seconds;

TEST(StallBoundTest, ReadsDurations) {
  struct Case {
    const char* value;
    // -1 marks an expected error. The expected message embeds c.value, so error cases must not use
    // null.
    long long seconds;  // -1: an error
  } cases[] = {
      {nullptr, 600}, {"", 600},    {"600", 600},        {"10m", 600},  {"90s", 90},
      {"1m30s", 90},  {"2h", 7200}, {"1h0m5s", 3605},    {"0", -1},     {"0s", -1},
      {"-5", -1},     {"10x", -1},  {"1m30", -1},        {"30s1m", -1}, {"1.5m", -1},
      {"m", -1},      {" 10m", -1}, {"99999999999", -1},
  };
  for (const Case& c : cases) {
    const Result<seconds> r = ParseStallBound(c.value);
    const char* shown = c.value ? c.value : "(unset)";
    if (c.seconds < 0) {
      // The message repeats the raw text, so " 10m" keeps its leading space.
      EXPECT_EQ(r.err.message(), std::string("Invalid THRUM_STALL_BOUND: ") + c.value +
                                     ". Want a duration such as 10m or 90s");
    } else {
      EXPECT_FALSE(r.err) << shown << ": " << r.err.message();
      EXPECT_EQ(r.value.count(), c.seconds) << shown;
    }
  }
}

TEST(StallBoundTest, FormatsDurationsAsTheLogDoes) {
  EXPECT_EQ(FormatDuration(seconds(0)), "0s");
  EXPECT_EQ(FormatDuration(seconds(45)), "45s");
  EXPECT_EQ(FormatDuration(seconds(600)), "10m0s");
  EXPECT_EQ(FormatDuration(seconds(3605)), "1h0m5s");
}

TEST(StallBoundTest, BoundsOutsideTheUsefulRangeAreWarnedAbout) {
  struct Case {
    long long asked;
    long long used;
    std::string warning;
  } cases[] = {
      {600, 600, ""},
      {30, 30, ""},  // a whole call fits
      {86400, 86400, ""},
      {29, 29,
       "THRUM_STALL_BOUND: 29s is below the 30s bound of one heartbeat call; a slow call may be "
       "taken for a wedged loop"},
      {1, 1,
       "THRUM_STALL_BOUND: 1s is below the 30s bound of one heartbeat call; a slow call may be "
       "taken for a wedged loop"},
      {86401, 86400, "THRUM_STALL_BOUND: 24h0m1s is above the longest bound; using 24h0m0s"},
      {3600000000, 86400,
       "THRUM_STALL_BOUND: 1000000h0m0s is above the longest bound; using 24h0m0s"},
  };
  for (const Case& c : cases) {
    const StallBoundUse use = UseStallBound(seconds(c.asked));
    EXPECT_EQ(use.bound.count(), c.used) << c.asked;
    EXPECT_EQ(use.warning, c.warning) << c.asked;
  }
  // The longest text the parser takes ends at the limit.
  EXPECT_EQ(UseStallBound(ParseStallBound("1000000h").value).bound, kMaxStallBound);
}

// The shipped unit's watchdog must sit a little above the default bound, so
// that the agent's own verdict comes first; the unit, the manual and the
// README name the same value.
TEST(StallBoundTest, TheUnitsWatchdogFollowsTheDefaultBound) {
  const auto read = [](const std::string& name) {
    // THRUM_SOURCE_DIR has to come from the build. A missing file reads as empty, and the search
    // for the key below then fails.
    std::ifstream in(std::string(THRUM_SOURCE_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string unit = read("packaging/thrum.service");
  const std::string key = "\nWatchdogSec=";
  const std::size_t at = unit.find(key);
  ASSERT_NE(at, std::string::npos);
  // When no newline follows the key, find gives npos and the oversized length makes substr take
  // the rest of the file.
  const std::string value = unit.substr(at + key.size(), unit.find('\n', at + 1) - at - key.size());
  long long n = 0;
  std::size_t digits = 0;
  while (digits < value.size() && std::isdigit(static_cast<unsigned char>(value[digits]))) {
    n = n * 10 + (value[digits++] - '0');
  }
  const std::string unit_name = value.substr(digits);
  // Only "min", "h" and "s" are known. Any other suffix, or none at all, gives 0 and fails the
  // assertion below.
  const long long scale = unit_name == "min" ? 60
                          : unit_name == "h" ? 3600
                          : unit_name == "s" ? 1
                                             : 0;
  ASSERT_GT(scale, 0) << "WatchdogSec=" << value;
  // 600 s plus 60 gives 660 s, so "11min" passes, and so would "660s".
  EXPECT_EQ(seconds(n * scale), kDefaultStallBound + std::chrono::minutes(1))
      << "WatchdogSec=" << value;
  // The manual page and the README must contain the unit's exact text, so "11min" in one and
  // "660s" in another fails.
  EXPECT_NE(read("packaging/thrum.1").find("WatchdogSec=" + value), std::string::npos);
  EXPECT_NE(read("README.md").find("WatchdogSec=" + value), std::string::npos);
}

}  // namespace
}  // namespace thrum::start
