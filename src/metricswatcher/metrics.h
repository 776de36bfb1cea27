// Readings of the resource usage watcher and the interfaces that produce them.
//
// The watcher reaches the system only through MemoryFetcher and CPUFetcher, so
// tests put fakes in their place. Readings are plain values; a Metrics element
// holds shared references to readings that nobody changes after they are made.
#ifndef THRUM_METRICSWATCHER_METRICS_H_
#define THRUM_METRICSWATCHER_METRICS_H_

#include <cstdint>
#include <memory>

#include "base/error.h"

namespace thrum::metricswatcher {

// One memory reading, in bytes. The field order is the order in which the
// reading is printed in log records.
struct Memory {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t cached = 0;
  std::uint64_t free = 0;

  friend bool operator==(const Memory&, const Memory&) = default;
};

// One CPU reading: the percentage of all CPU time spent in each state over the
// sampling interval. NaN when no CPU time passed at all.
struct CPU {
  double user = 0;
  double system = 0;
  double idle = 0;

  // The quantity compared with the CPU threshold: user + system.
  double usage() const { return user + system; }
};

// The element of the match queue. A field is null when its resource is not
// watched. Each element refers to readings of its own, which stay valid for as
// long as the receiver keeps them.
struct Metrics {
  std::shared_ptr<const Memory> memory;
  std::shared_ptr<const CPU> cpu;
};

// A source of memory readings. On failure Fetch() gives an all-zero reading and
// the error. Called from the watch task only.
class MemoryFetcher {
 public:
  MemoryFetcher() = default;
  MemoryFetcher(const MemoryFetcher&) = delete;
  MemoryFetcher& operator=(const MemoryFetcher&) = delete;
  virtual ~MemoryFetcher() = default;

  virtual Result<Memory> Fetch() = 0;
};

// A source of CPU readings. On failure Fetch() gives an all-zero reading and the
// error. Called from the watch task only.
class CPUFetcher {
 public:
  CPUFetcher() = default;
  CPUFetcher(const CPUFetcher&) = delete;
  CPUFetcher& operator=(const CPUFetcher&) = delete;
  virtual ~CPUFetcher() = default;

  virtual Result<CPU> Fetch() = 0;
};

}  // namespace thrum::metricswatcher

#endif  // THRUM_METRICSWATCHER_METRICS_H_
