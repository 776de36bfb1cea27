#include "start/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace thrum::start {
namespace {

using std::chrono::seconds;

TEST(StallBoundTest, ReadsDurations) {
  struct Case {
    const char* value;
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

}  // namespace
}  // namespace thrum::start
