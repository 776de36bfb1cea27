// One write of the agent's textfile, as the writer thread makes it after a
// check: the text of both loops' figures, and the file replaced by rename.
//
//   build/bench/textfile/textfile_bench [--benchmark_filter=...]
//
// The file goes to $TMPDIR (or /tmp); the figure to compare is CPU time per
// iteration.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "textfile/textfile.h"

namespace thrum::textfile {
namespace {

Figures Both(std::int64_t n) {
  Figures f;
  f.start_time = 1765000000;
  f.stall_bound_seconds = 600;
  f.loops.push_back({"process", n, 3, 0, 3 * n, 0, 1765000000 + n, false});
  f.loops.push_back({"metrics", n, 1, 0, n, 1, 1765000000 + n, false});
  return f;
}

void BM_Render(benchmark::State& state) {
  std::int64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Render(Both(++n)));
}
BENCHMARK(BM_Render);

void BM_RenderAndReplace(benchmark::State& state) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                           "/textfile_bench." + std::to_string(::getpid()) + ".prom";
  std::int64_t n = 0;
  for (auto _ : state) {
    if (Error err = Replace(path, Render(Both(++n)))) {
      state.SkipWithError(err.message().c_str());
      break;
    }
  }
  ::unlink(path.c_str());
}
BENCHMARK(BM_RenderAndReplace);

}  // namespace
}  // namespace thrum::textfile
