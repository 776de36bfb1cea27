/*
 * Drives Watch() end to end with fake fetchers that cancel the token from inside Fetch(). This
 * fixes the number of cycles, so each test can drain both channels until they close. The decision
 * table checks what one cycle sends for each mix of thresholds, readings and failures, and that an
 * unwatched resource is never fetched. Other tests cover a watcher with no thresholds and a
 * Watcher destroyed while its task runs. One test also checks that each match carries its own
 * reading, in order.
 */
#include "metricswatcher/watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace thrum::metricswatcher {
namespace {

using namespace std::chrono_literals;

// Fake fetchers give a fixed reading or error and cancel the token, so exactly
// one cycle runs before the channels close.
class FakeMemory : public MemoryFetcher {
 public:
  FakeMemory(sync::CancelToken* ctx, std::uint64_t used, Error err)
      : ctx_(ctx), used_(used), err_(err) {}
  Result<Memory> Fetch() override {
    ++calls;
    // Cancelling inside the fetch lets the running cycle finish; the task stops when it polls the
    // token before the next cycle.
    ctx_->Cancel();
    // A real fetcher gives zeros with an error; this one does not, to show that
    // the watcher compares an all-zero reading anyway.
    return {Memory{100, used_, 1, 2}, err_};
  }
  int calls = 0;

 private:
  sync::CancelToken* ctx_;
  std::uint64_t used_;
  Error err_;
};

class FakeCPU : public CPUFetcher {
 public:
  FakeCPU(sync::CancelToken* ctx, double user, Error err) : ctx_(ctx), user_(user), err_(err) {}
  Result<CPU> Fetch() override {
    ++calls;
    ctx_->Cancel();
    // The fixed system share of 10 and idle share of 0 are why a case's usage is its user value
    // plus 10, e.g. 40 gives 50.
    return {CPU{user_, 10, 0}, err_};
  }
  int calls = 0;

 private:
  sync::CancelToken* ctx_;
  double user_;
  Error err_;
};

std::string Describe(const Metrics& m) {
  std::ostringstream s;
  s << "match:mem=";
  if (m.memory) {
    s << m.memory->used;
  } else {
    s << "-";
  }
  s << ",cpu=";
  if (m.cpu) {
    s << m.cpu->usage();
  } else {
    s << "-";
  }
  return s.str();
}

// Receives until both channels are closed and writes what arrived as text:
// "err:<message>" or "match:mem=<used>,cpu=<usage>" with "-" for a null reading.
std::vector<std::string> Drain(const Channels& ch) {
  std::vector<std::string> got;
  // Sends wait until they are taken, and a cycle sends its errors before its match, so the
  // recorded order is the order the cycle sent in.
  sync::DrainBoth(
      *ch.matches, *ch.errs, [&](const Metrics& m) { got.push_back(Describe(m)); },
      [&](const Error& e) { got.push_back("err:" + e.message()); });
  return got;
}

struct CycleCase {
  const char* name;
  std::optional<std::int64_t> mthreshold;
  std::optional<double> cthreshold;
  std::uint64_t used;
  double user;  // usage() is user + 10
  bool mem_fails;
  bool cpu_fails;
  std::vector<std::string> want;
};

// Some worked rows: used 60 is over 50 but usage 30 + 10 = 40 is not, so nothing is sent. Used
// 2^64 - 1 read as signed is -1, which is under 0. A NaN usage is not over even -1e9. A failed
// reading sends its error first and then compares zeros, so only a threshold of 0 matches.
TEST(WatcherTest, OneCycleDecisionTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CycleCase cases[] = {
      {"both over", 50, 50, 50, 40, false, false, {"match:mem=50,cpu=50"}},
      {"memory over, cpu under", 50, 50, 60, 30, false, false, {}},
      {"cpu over, memory under", 50, 50, 49, 90, false, false, {}},
      {"memory only, equal is over", 50, {}, 50, 0, false, false, {"match:mem=50,cpu=-"}},
      {"memory only, under", 50, {}, 49, 0, false, false, {}},
      {"cpu only, equal is over", {}, 50, 0, 40, false, false, {"match:mem=-,cpu=50"}},
      {"cpu only, NaN is never over", {}, -1e9, 0, nan, false, false, {}},
      {"used taken as signed",
       0,
       {},
       std::numeric_limits<std::uint64_t>::max(),
       0,
       false,
       false,
       {}},
      {"failed memory compares zeros: threshold 0 is over",
       0,
       {},
       99,
       0,
       true,
       false,
       {"err:mem down", "match:mem=0,cpu=-"}},
      {"failed memory under a positive threshold", 1, {}, 99, 0, true, false, {"err:mem down"}},
      {"failed cpu compares zeros: threshold 0 is over",
       {},
       0,
       0,
       90,
       false,
       true,
       {"err:cpu down", "match:mem=-,cpu=0"}},
      {"memory error, then cpu error, then match",
       0,
       -5,
       0,
       0,
       true,
       true,
       {"err:mem down", "err:cpu down", "match:mem=0,cpu=0"}},
  };
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(c.name);
    sync::CancelToken ctx;
    auto mem =
        std::make_shared<FakeMemory>(&ctx, c.used, c.mem_fails ? Error::New("mem down") : Error());
    auto cpu =
        std::make_shared<FakeCPU>(&ctx, c.user, c.cpu_fails ? Error::New("cpu down") : Error());
    // The aggregate order is fetchers, thresholds, then delay. first_delay stays unset, so every
    // pause is 0ns.
    const Watcher w{mem, cpu, c.mthreshold, c.cthreshold, 0ns};
    EXPECT_EQ(Drain(w.Watch(ctx)), c.want);
    // A resource without a threshold is never fetched.
    EXPECT_EQ(mem->calls, c.mthreshold ? 1 : 0);
    EXPECT_EQ(cpu->calls, c.cthreshold ? 1 : 0);
  }
}

// The test cancels the token itself because the task never calls a fetcher when no threshold is
// set. Resetting the Watcher during the run shows the task works on its own copy.
TEST(WatcherTest, NothingWatchedOnlyPausesUntilCancelled) {
  sync::CancelToken ctx;
  auto mem = std::make_shared<FakeMemory>(&ctx, 0, Error());
  auto cpu = std::make_shared<FakeCPU>(&ctx, 0, Error());
  auto [w, err] = New("", "");
  ASSERT_FALSE(err);
  w->mfetcher = mem;
  w->cfetcher = cpu;
  w->delay = 1ms;
  const Channels ch = w->Watch(ctx);
  w.reset();  // The task keeps its own copy.
  std::this_thread::sleep_for(20ms);
  ctx.Cancel();
  EXPECT_EQ(Drain(ch), std::vector<std::string>{});
  EXPECT_EQ(mem->calls + cpu->calls, 0);
}

// A fetcher that is over every time and cancels only after three cycles.
class CountingMemory : public MemoryFetcher {
 public:
  explicit CountingMemory(sync::CancelToken* ctx) : ctx_(ctx) {}
  Result<Memory> Fetch() override {
    // used equals the call count (1, 2, then 3), each at or above the threshold of 1. Cancelling
    // on the third call makes that cycle the last.
    if (++calls == 3) ctx_->Cancel();
    return {Memory{0, calls, 0, 0}, {}};
  }
  std::uint64_t calls = 0;

 private:
  sync::CancelToken* ctx_;
};

TEST(WatcherTest, OneMatchPerCycleInOrderEachWithItsOwnReading) {
  sync::CancelToken ctx;
  // No CPU fetcher is given; CPU has no threshold, so none is ever needed.
  const Watcher w{std::make_shared<CountingMemory>(&ctx), nullptr, 1, std::nullopt, 0ns};
  const Channels ch = w.Watch(ctx);
  std::vector<std::shared_ptr<const Memory>> kept;
  while (auto m = ch.matches->Receive()) kept.push_back(m->memory);
  // Reading matches alone until it closes works here only because no error is ever sent; errs then
  // closes empty.
  EXPECT_EQ(ch.errs->Receive(), std::nullopt);
  ASSERT_EQ(kept.size(), 3u);
  // Each match keeps its own reading, so the kept pointers show 1, 2 and 3 rather than only the
  // last value.
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(kept[i]->used, i + 1);
}

}  // namespace
}  // namespace thrum::metricswatcher
