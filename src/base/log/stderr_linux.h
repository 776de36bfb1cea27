// Standard error as the logger sees it: a terminal test and a whole-line write
// (the journal test, StderrIsJournal, is declared in log.h).
#ifndef THRUM_BASE_LOG_STDERR_LINUX_H_
#define THRUM_BASE_LOG_STDERR_LINUX_H_

#include <string_view>

namespace thrum::log::internal {

// True when descriptor 2 is a terminal (its terminal attributes can be read).
bool StderrIsTerminal();

// Writes all of `data` to descriptor 2 with as few write() calls as the kernel
// allows (one for a line of ordinary length), retrying on EINTR and partial writes.
// A failing write drops the rest of the line: there is nowhere left to report it.
void WriteStderr(std::string_view data);

}  // namespace thrum::log::internal

#endif  // THRUM_BASE_LOG_STDERR_LINUX_H_
