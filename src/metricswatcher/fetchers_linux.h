// The system sources of memory and CPU readings: /proc/meminfo and /proc/stat.
//
// Both read from a proc root, "/proc" unless a test gives a fixture directory.
// Error texts name the file:
//   "open <path>: <reason>"                 the file cannot be opened
//   "scan error for <path>: read <path>: <reason>"   reading failed midway
//   "failed to scan <path>"                 the stat file has no first line
//   "failed to scan <counter> from <path>"  a stat counter is not a number
// Thread-safety: a fetcher holds no mutable state; Fetch() may run on any thread.
#ifndef THRUM_METRICSWATCHER_FETCHERS_LINUX_H_
#define THRUM_METRICSWATCHER_FETCHERS_LINUX_H_

#include <functional>
#include <string>

#include "base/error.h"
#include "metricswatcher/metrics.h"
#include "metricswatcher/proc_parsers.h"

namespace thrum::metricswatcher {

// Reads <root>/meminfo once per Fetch(). See ParseMeminfo for the rules.
class CrossPlatformMemoryFetcher final : public MemoryFetcher {
 public:
  explicit CrossPlatformMemoryFetcher(std::string proc_root = "/proc");

  Result<Memory> Fetch() override;

 private:
  std::string path_;
};

// Takes two snapshots of the first line of <root>/stat with a pause between
// them (one second unless a test gives another pause) and gives the shares of
// user, system and idle time over that interval. A failed first snapshot returns
// at once, without the pause.
class CrossPlatformCPUFetcher final : public CPUFetcher {
 public:
  using Pause = std::function<void()>;

  explicit CrossPlatformCPUFetcher(std::string proc_root = "/proc", Pause pause = nullptr);

  Result<CPU> Fetch() override;

 private:
  Result<CpuCounters> Snapshot() const;

  std::string path_;
  Pause pause_;
};

}  // namespace thrum::metricswatcher

#endif  // THRUM_METRICSWATCHER_FETCHERS_LINUX_H_
