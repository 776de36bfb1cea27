#include "processwatcher/watcher.h"

#include <cstddef>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/sync/watch.h"
#include "processwatcher/process_fetcher_linux.h"

namespace thrum::processwatcher {
namespace {

// One cycle; returns the number of matches handed over.
std::size_t RunCycle(const Watcher& w, sync::Channel<Process>& matches, sync::Channel<Error>& errs,
                     sync::Progress* progress) {
  ProcessList list = w.fetcher->Fetch();
  if (list.err) sync::HandOver(errs, std::move(list.err), progress, "handing over an error");
  std::size_t n = 0;
  for (Process& p : list.processes) {
    if (p.dead || !w.Matches(p.cmd)) continue;
    sync::HandOver(matches, std::move(p), progress, "handing over a match");
    ++n;
  }
  return n;
}

}  // namespace

bool Watcher::Matches(std::string_view cmd) const {
  // Match() without submatches is what PartialMatch() ends in, minus its
  // argument handling; this runs for every process in every cycle.
  return r->Match(re2::StringPiece(cmd.data(), cmd.size()), 0, cmd.size(), RE2::UNANCHORED, nullptr,
                  0);
}

Channels Watcher::Watch(const sync::CancelToken& ctx, sync::WatchReport report) const {
  report.check = "listing processes";
  sync::Progress* progress = report.progress;
  return sync::StartWatch<Process>(
      ctx, sync::Pauses(first_delay.value_or(delay), delay),
      [self = *this, progress](sync::Channel<Process>& matches, sync::Channel<Error>& errs) {
        return RunCycle(self, matches, errs, progress);
      },
      std::move(report));
}

Result<std::unique_ptr<Watcher>> New(std::string_view exp) {
  RE2::Options options;  // UTF-8, Perl syntax, ^ $ at the text's ends, . without \n.
  options.set_log_errors(false);
  auto r = std::make_shared<const RE2>(re2::StringPiece(exp.data(), exp.size()), options);
  if (!r->ok()) {
    return {nullptr,
            Error::New("Invalid regular expression: " + std::string(exp) + ". " + r->error())};
  }
  auto w = std::make_unique<Watcher>();
  w->fetcher = std::make_shared<CrossPlatformProcessFetcher>();
  w->r = std::move(r);
  w->delay = std::chrono::seconds(30);
  return {std::move(w), {}};
}

}  // namespace thrum::processwatcher
