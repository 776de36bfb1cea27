#include "cmd/exit.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "base/file/file.h"
#include "base/log/log.h"
#include "base/log/stream_linux.h"

namespace thrum::cmd {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Writes what stdio holds for standard output (std::cout has no buffer of its
// own: it writes through stdio) once poll() finds room, before `deadline`. Not
// when another thread holds stdio's lock: it may wait on a full standard output
// for good.
bool FlushStdio(Clock::time_point deadline) {
  if (ftrylockfile(stdout) != 0) return false;
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  int n;
  do {
    n = ::poll(&p, 1, static_cast<int>(Left(deadline).count()));
  } while (n < 0 && errno == EINTR);
  const bool flushed = n == 1 && (p.revents & POLLOUT) != 0 && fflush_unlocked(stdout) == 0;
  funlockfile(stdout);
  return flushed;
}

}  // namespace

bool FinishOutput(Clock::time_point deadline) {
  const bool out = log::StandardOutput().Drain(deadline);
  const bool stdio = FlushStdio(deadline);
  return log::Default().Drain(deadline) && out && stdio;
}

void exitWithStatus(int status, std::string_view err_text) {
  const Clock::time_point deadline = Clock::now() + kLineBound;
  // While it is held no line is started, so none is lost after the drain.
  const auto hold = log::Default().Hold(Left(deadline));
  FinishOutput(deadline);
  if (!err_text.empty()) {
    try {
      log::Default().WriteLast(hold, err_text, deadline);
    } catch (const std::bad_alloc&) {  // no memory to queue it: written here, if there is room
      file::WriteAllWithin(STDERR_FILENO, err_text, Left(deadline));
    }
  }
  _exit(status);
}

void exitWithException(std::string_view context, const std::exception_ptr& error) {
  const char* cause = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    cause = "out of memory";
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
  }
  char text[512];
  const int n = std::snprintf(text, sizeof text, "%.*s: %s", static_cast<int>(context.size()),
                              context.data(), cause);
  exitWithError(std::string_view(text, n < 0 ? 0 : std::min<size_t>(n, sizeof text - 1)));
}

void exitWithError(std::string_view text) {
  const Clock::time_point deadline = Clock::now() + kLineBound;
  std::string journal;
  if (log::StderrIsJournal()) {
    try {
      journal = log::JournalText(log::Level::kError, text);
    } catch (const std::bad_alloc&) {  // out of memory: the text without its priority
    }
  }
  if (!journal.empty()) text = journal;
  // Under the logger's lock, never released: a log line of another thread comes
  // whole before the text, and none after it.
  const auto hold = log::Default().Hold(Left(deadline));
  log::StandardOutput().Drain(deadline);
  FlushStdio(deadline);
  bool queued = false;
  try {
    log::Default().WriteLast(hold, text, deadline);
    queued = true;
  } catch (const std::bad_alloc&) {  // no memory to queue it: written here, if there is room
  }
  if (!queued) file::WriteAllWithin(STDERR_FILENO, text, Left(deadline));
  _exit(1);
}

}  // namespace thrum::cmd
