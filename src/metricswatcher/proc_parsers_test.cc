/*
 * Table-driven checks of three /proc text parsers. ParseMeminfo turns meminfo text into total,
 * used, cached and free bytes. ParseStatLine turns one cpu line into ten tick counters, or into an
 * error naming the counter it could not scan. CpuBetween turns two counter snapshots into percent
 * shares of the ticks that passed. Each case streams its name or line into the failure message, so
 * a failing row can be told apart.
 */
#include "metricswatcher/proc_parsers.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace thrum::metricswatcher {
namespace {

// Converts the kB figures of meminfo to bytes with a factor of 1024, so KiB(1000) is 1024000.
constexpr std::uint64_t KiB(std::uint64_t n) { return n * 1024; }

// Used is total minus MemAvailable when that key is present (1000 - 600 = 400 kB), and total minus
// free, buffers and cached when it is absent (1000 - 100 - 50 - 200 = 650 kB). An unreadable value
// counts as 0. The arithmetic is unsigned, so 1 - 2 kB wraps to 2^64 - 1024, which is max - 1023.
TEST(ParseMeminfoTest, Table) {
  const struct {
    const char* name;
    const char* content;
    Memory want;  // total, used, cached, free
  } cases[] = {
      {"with MemAvailable",
       "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 600 kB\nBuffers: 50 kB\nCached: 200 kB\n",
       {KiB(1000), KiB(400), KiB(200), KiB(100)}},
      {"without MemAvailable",
       "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 200 kB\n",
       {KiB(1000), KiB(650), KiB(200), KiB(100)}},
      {"unreadable MemAvailable still counts as present",
       "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: lots\nCached: 200 kB\n",
       {KiB(1000), KiB(1000), KiB(200), KiB(100)}},
      {"repeated key: the last readable value counts",
       "MemTotal: 10 kB\nMemTotal: 20 kB\nMemTotal: junk\nMemTotal: -5 kB\n",
       {KiB(20), KiB(20), 0, 0}},
      {"garbage values read as 0",
       "MemTotal: 12.5 kB\nMemFree: 0x10\nCached: 1 2 kB\nBuffers:\nMemAvailable: 5 kB \n",
       {0, 0, 0, 0}},
      {"keys are exact and case-sensitive",
       "memtotal: 5 kB\nMemTotal : 6 kB\n MemTotal: 7 kB\nMemTotalX: 8 kB\nSwapCached: 9 kB\n",
       {0, 0, 0, 0}},
      {"unit letters and blanks trimmed, CRLF and last line without newline",
       "MemTotal:\t 300kB\r\nMemFree:77B\nCached: 5 kkBB\nMemAvailable: 100",
       {KiB(300), KiB(200), KiB(5), KiB(77)}},
      {"lines without a colon are skipped",
       "garbage\n\nMemTotal 9\nMemTotal: 3 kB\nMemFree: 1 kB",
       {KiB(3), KiB(2), 0, KiB(1)}},
      {"Used wraps below zero",
       "MemTotal: 1 kB\nMemAvailable: 2 kB\n",
       {KiB(1), std::numeric_limits<std::uint64_t>::max() - 1023, 0, 0}},
      {"bytes wrap modulo 2^64",
       "MemTotal: 18446744073709551615 kB\n",
       {std::numeric_limits<std::uint64_t>::max() - 1023,
        std::numeric_limits<std::uint64_t>::max() - 1023, 0, 0}},
      {"beyond 64 bits does not read", "MemTotal: 18446744073709551616 kB\n", {0, 0, 0, 0}},
      {"empty", "", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseMeminfo(c.content), c.want) << c.name;
  }
}

// The first word is skipped whatever it says, and up to ten counters follow in the order user
// through guest_nice. Missing counters stay 0 and anything after the tenth is ignored. A line with
// no counters at all, even an empty one, is not an error.
TEST(ParseStatLineTest, Table) {
  const struct {
    const char* line;
    CpuCounters want;
  } cases[] = {
      {"cpu  1 2 3 4 5 6 7 8 9 10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"cpu 1 2 3 4", {1, 2, 3, 4, 0, 0, 0, 0, 0, 0}},
      {"anything\t1   2\t3 4 5 6 7 8 9 10 11 junk", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"cpu", {}},
      {"", {}},
      {"   ", {}},
      {"cpu 18446744073709551615", {18446744073709551615u}},
  };
  for (const auto& c : cases) {
    const Result<CpuCounters> r = ParseStatLine(c.line, "/proc/stat");
    ASSERT_FALSE(r.err) << c.line << ": " << r.err.message();
    const CpuCounters& g = r.value;
    EXPECT_EQ(
        (std::array{g.user, g.nice, g.system, g.idle, g.iowait, g.irq, g.softirq, g.steal, g.guest,
                    g.guest_nice}),
        (std::array{c.want.user, c.want.nice, c.want.system, c.want.idle, c.want.iowait, c.want.irq,
                    c.want.softirq, c.want.steal, c.want.guest, c.want.guest_nice}))
        << c.line;
  }
  // total() adds only the first eight counters, 1 + ... + 8 = 36, and leaves out guest and
  // guest_nice (9 and 10).
  EXPECT_EQ((CpuCounters{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}.total()), 36u);
}

// The error names the first counter that is not an unsigned 64-bit decimal, counted by position. A
// sign, an exponent or 2^64 all fail, so the third field is system and the tenth is guest_nice.
TEST(ParseStatLineTest, NonNumericFieldNamesTheCounter) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"cpu x", "failed to scan user from /proc/stat"},
      {"cpu 1 2 -3", "failed to scan system from /proc/stat"},
      {"cpu 1 2 3 4 5 6 7 8 9 1e3", "failed to scan guest_nice from /proc/stat"},
      {"cpu 1 18446744073709551616", "failed to scan nice from /proc/stat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseStatLine(c.line, "/proc/stat").err.message(), c.message) << c.line;
  }
}

TEST(CpuBetweenTest, SharesOfTheInterval) {
  // 100 ticks pass: 30 user, 10 system, 50 idle, 10 nice; guest is part of user.
  const CpuCounters a{100, 100, 100, 100, 0, 0, 0, 0, 5, 0};
  const CpuCounters b{130, 110, 110, 150, 0, 0, 0, 0, 25, 0};
  const CPU cpu = CpuBetween(a, b);
  EXPECT_DOUBLE_EQ(cpu.user, 30);
  EXPECT_DOUBLE_EQ(cpu.system, 10);
  EXPECT_DOUBLE_EQ(cpu.idle, 50);
  // usage() is user plus system, 30 + 10 = 40. The 10 nice ticks count toward the total of 100 but
  // appear in none of the three shares.
  EXPECT_DOUBLE_EQ(cpu.usage(), 40);
}

TEST(CpuBetweenTest, CountersThatWrapStillGiveTheDifference) {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const CpuCounters a{top - 9, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const CpuCounters b{10, 0, 0, 20, 0, 0, 0, 0, 0, 0};  // user +20, idle +20
  const CPU cpu = CpuBetween(a, b);
  // Each delta wraps as unsigned, so 10 - (2^64 - 10) gives 20 user ticks. With 20 idle ticks the
  // total is 40, and each share is 50.
  EXPECT_DOUBLE_EQ(cpu.user, 50);
  EXPECT_DOUBLE_EQ(cpu.idle, 50);
}

TEST(CpuBetweenTest, NothingMovedGivesNaN) {
  const CpuCounters a{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const CPU cpu = CpuBetween(a, a);
  // With no ticks passed, every share divides 0 by 0 and is NaN, which Watcher::CPUOver never
  // counts as over.
  EXPECT_TRUE(std::isnan(cpu.user) && std::isnan(cpu.system) && std::isnan(cpu.idle));
}

}  // namespace
}  // namespace thrum::metricswatcher
