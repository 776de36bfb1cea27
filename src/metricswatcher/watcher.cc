/*
 * New() parses the two threshold texts into a Watcher with the platform fetchers and a 30-second
 * delay. Watch() gives sync::StartWatch a copy of the Watcher, the pauses and a cycle function.
 * Each cycle fetches only the watched resources and sends any fetch error on errs before deciding.
 * It then sends the Metrics on matches only when Holds() finds every watched resource at or over
 * its threshold.
 */
#include "metricswatcher/watcher.h"

#include <cstddef>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/sync/watch.h"
#include "metricswatcher/fetchers_linux.h"
#include "metricswatcher/thresholds.h"

namespace thrum::metricswatcher {
namespace {

// The progress label shared by both error sends.
constexpr char kHandingOverError[] = "handing over an error";

// One cycle: readings, their errors, then the match if the condition holds.
// Returns the number of matches handed over: 0 or 1.
std::size_t RunCycle(const Watcher& w, sync::Channel<Metrics>& matches, sync::Channel<Error>& errs,
                     sync::Progress* progress) {
  Metrics metrics;
  if (w.mthreshold) {
    Result<Memory> reading = w.mfetcher->Fetch();
    if (reading.err) {
      sync::HandOver(errs, std::move(reading.err), progress, kHandingOverError);
      // A failed reading is compared as all zeros, so a threshold of 0 is still met after the
      // error has been sent.
      reading.value = Memory{};
    }
    metrics.memory = std::make_shared<const Memory>(reading.value);
  }
  if (w.cthreshold) {
    Result<CPU> reading = w.cfetcher->Fetch();
    if (reading.err) {
      sync::HandOver(errs, std::move(reading.err), progress, kHandingOverError);
      reading.value = CPU{};
    }
    metrics.cpu = std::make_shared<const CPU>(reading.value);
  }
  if (!w.Holds(metrics.memory.get(), metrics.cpu.get())) return 0;
  sync::HandOver(matches, std::move(metrics), progress, "handing over a match");
  return 1;
}

}  // namespace

bool Watcher::MemoryOver(const Memory& m) const {
  // used is compared as signed, so 2^64 - 1 reads as -1 and stays below any threshold of 0 or
  // more.
  return mthreshold && static_cast<std::int64_t>(m.used) >= *mthreshold;
}

// A NaN usage compares false, so a reading over no time is never over.
bool Watcher::CPUOver(const CPU& c) const { return cthreshold && c.usage() >= *cthreshold; }

bool Watcher::Holds(const Memory* m, const CPU* c) const {
  // With no threshold set nothing can match, so such a watcher only pauses.
  if (!mthreshold && !cthreshold) return false;
  if (mthreshold && (m == nullptr || !MemoryOver(*m))) return false;
  if (cthreshold && (c == nullptr || !CPUOver(*c))) return false;
  return true;
}

Channels Watcher::Watch(const sync::CancelToken& ctx, sync::WatchReport report) const {
  report.check = "reading memory and CPU";
  sync::Progress* progress = report.progress;
  return sync::StartWatch<Metrics>(
      ctx, sync::Pauses(first_delay.value_or(delay), delay),
      [self = *this, progress](sync::Channel<Metrics>& matches, sync::Channel<Error>& errs) {
        return RunCycle(self, matches, errs, progress);
      },
      std::move(report));
}

Result<std::unique_ptr<Watcher>> New(std::string_view mthreshold, std::string_view cthreshold) {
  auto w = std::make_unique<Watcher>();
  // The memory text is parsed first, so its error is the one reported when both texts are bad.
  if (!mthreshold.empty()) {
    Result<std::int64_t> size = ParseSize(mthreshold);
    if (size.err) {
      return {nullptr, Error::New("Invalid mem threshold: " + std::string(mthreshold) + ". " +
                                  size.err.message())};
    }
    w->mthreshold = size.value;
  }
  if (!cthreshold.empty()) {
    Result<double> number = ParseNumber(cthreshold);
    if (number.err) {
      return {nullptr, Error::New("Invalid cpu threshold: " + std::string(cthreshold) + ". " +
                                  number.err.message())};
    }
    w->cthreshold = number.value;
  }
  w->mfetcher = std::make_shared<CrossPlatformMemoryFetcher>();
  w->cfetcher = std::make_shared<CrossPlatformCPUFetcher>();
  w->delay = std::chrono::seconds(30);
  return {std::move(w), {}};
}

}  // namespace thrum::metricswatcher
