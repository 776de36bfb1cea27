// Measures the process watcher's scan: one full fetch of the process table
// (under HOST_PROC or /proc) and the match of every command string, repeated
// for a number of rounds after one warm-up round.
//
// Usage: scan_bench [rounds=200] [expression]
// Last line: procs=<processes seen> us_per_proc_med=<median CPU µs per process>
//            wall_ms_med=<median ms per scan> cpu_ms_med=<median CPU ms per scan>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "processwatcher/watcher.h"

namespace {

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const std::string exp = argc > 2 ? argv[2] : "nginx: master|postgres";
  auto [watcher, err] = thrum::processwatcher::New(exp);
  if (err) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  std::vector<double> wall_ms, cpu_ms, us_per_proc;
  size_t procs = 0, matches = 0, failed_rounds = 0;
  for (int round = -1; round < rounds; ++round) {
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const thrum::processwatcher::ProcessList list = watcher->fetcher->Fetch();
    size_t matched = 0;
    for (const auto& p : list.processes) matched += watcher->Matches(p.cmd) ? 1 : 0;
    const double cpu = CpuSeconds() - cpu0;
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - wall0;
    if (round < 0) continue;  // Warm-up.
    procs = list.processes.size();
    matches = matched;
    failed_rounds += list.err ? 1 : 0;
    wall_ms.push_back(wall.count());
    cpu_ms.push_back(cpu * 1e3);
    us_per_proc.push_back(procs > 0 ? cpu * 1e6 / static_cast<double>(procs) : 0);
  }
  std::printf("rounds=%d matches=%zu rounds_with_errors=%zu\n", rounds, matches, failed_rounds);
  std::printf("procs=%zu us_per_proc_med=%.3f wall_ms_med=%.3f cpu_ms_med=%.3f\n", procs,
              Median(us_per_proc), Median(wall_ms), Median(cpu_ms));
  return 0;
}
