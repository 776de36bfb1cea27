#include "processwatcher/watcher.h"

#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "processwatcher/process_fetcher_linux.h"

namespace thrum::processwatcher {
namespace {

void RunCycle(const Watcher& w, sync::Channel<Process>& matches, sync::Channel<Error>& errs) {
  ProcessList list = w.fetcher->Fetch();
  if (list.err) errs.Send(list.err);
  for (Process& p : list.processes) {
    if (w.Matches(p.cmd)) matches.Send(std::move(p));
  }
}

void Run(const Watcher& w, const sync::CancelToken& ctx, sync::Channel<Process>& matches,
         sync::Channel<Error>& errs) {
  for (;;) {
    if (ctx.done()) {
      matches.Close();
      errs.Close();
      std::this_thread::sleep_for(w.delay);
      return;
    }
    try {
      RunCycle(w, matches, errs);
    } catch (const std::exception& e) {
      // Only resource exhaustion gets here; report it and try again next cycle.
      errs.Send(Error::New(std::string("process watch cycle failed: ") + e.what()));
    }
    std::this_thread::sleep_for(w.delay);
  }
}

}  // namespace

bool Watcher::Matches(std::string_view cmd) const {
  // Match() without submatches is what PartialMatch() ends in, minus its
  // argument handling; this runs for every process in every cycle.
  return r->Match(re2::StringPiece(cmd.data(), cmd.size()), 0, cmd.size(), RE2::UNANCHORED, nullptr,
                  0);
}

Channels Watcher::Watch(const sync::CancelToken& ctx) const {
  Channels channels{std::make_shared<sync::Channel<Process>>(),
                    std::make_shared<sync::Channel<Error>>()};
  try {
    std::thread([self = *this, &ctx, channels] {
      Run(self, ctx, *channels.matches, *channels.errs);
    }).detach();
  } catch (const std::system_error&) {
    // No task could be started: end both streams so the receiver stops waiting.
    channels.matches->Close();
    channels.errs->Close();
  }
  return channels;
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
