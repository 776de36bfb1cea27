// Parsers for the kernel's memory and CPU statistics files.
//
// They work on text already read, so tests and fuzzers call them directly; the
// reading itself is in fetchers_linux.h. Written here: no library parses these
// kernel files with the rules the watcher needs.
#ifndef THRUM_METRICSWATCHER_PROC_PARSERS_H_
#define THRUM_METRICSWATCHER_PROC_PARSERS_H_

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "metricswatcher/metrics.h"

namespace thrum::metricswatcher {

// Builds a memory reading from the content of a meminfo file. Lines are
// "Key: value"; only MemTotal, MemFree, MemAvailable, Buffers and Cached are
// used. A value is a decimal count of KiB (trailing "k"/"B" and blanks allowed);
// one that does not read leaves the earlier value (0 at first). Used is
// MemTotal - MemAvailable when a MemAvailable line exists, otherwise
// MemTotal - MemFree - Buffers - Cached. All arithmetic wraps modulo 2^64.
Memory ParseMeminfo(std::string_view content);

// The counters of the all-CPU line of /proc/stat, in clock ticks.
struct CpuCounters {
  std::uint64_t user = 0;
  std::uint64_t nice = 0;
  std::uint64_t system = 0;
  std::uint64_t idle = 0;
  std::uint64_t iowait = 0;
  std::uint64_t irq = 0;
  std::uint64_t softirq = 0;
  std::uint64_t steal = 0;
  std::uint64_t guest = 0;
  std::uint64_t guest_nice = 0;

  // All counters minus guest and guest_nice, which the kernel already counts in
  // user and nice. Wraps modulo 2^64.
  std::uint64_t total() const;
};

// Parses the first line of a stat file: a label, then up to ten counters
// separated by white space. Missing counters stay 0, further fields are ignored.
// Error: "failed to scan <counter> from <path>" for a field that is not an
// unsigned decimal 64-bit number.
Result<CpuCounters> ParseStatLine(std::string_view line, std::string_view path);

// The percentages of user, system and idle time between two snapshots. The
// differences wrap modulo 2^64; when no time passed at all the result is NaN.
CPU CpuBetween(const CpuCounters& first, const CpuCounters& second);

}  // namespace thrum::metricswatcher

#endif  // THRUM_METRICSWATCHER_PROC_PARSERS_H_
