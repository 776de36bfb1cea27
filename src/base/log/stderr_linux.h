// Standard error as the logger sees it: a terminal test (the journal test,
// StderrIsJournal, is declared in log.h).
#ifndef THRUM_BASE_LOG_STDERR_LINUX_H_
#define THRUM_BASE_LOG_STDERR_LINUX_H_

namespace thrum::log::internal {

// True when descriptor 2 is a terminal (its terminal attributes can be read).
bool StderrIsTerminal();

}  // namespace thrum::log::internal

#endif  // THRUM_BASE_LOG_STDERR_LINUX_H_
