// Giving back the resident pages of code that ran once, at start-up.
//
// The kernel maps a program's code in 64 KiB windows as it first runs, so the
// code that runs only at start-up (command line, configuration readers, the
// service lookup) would stay resident for the life of the process.
// ReleaseProgramCode() drops those mappings once start-up is over; the pages stay
// in the page cache, and code that runs again is mapped again at its next use.
// The build links the code of the heartbeat loops ahead of the start-up code, so
// that what comes back stays in few windows.
#ifndef THRUM_BASE_MEMORY_RELEASE_LINUX_H_
#define THRUM_BASE_MEMORY_RELEASE_LINUX_H_

#include "base/error.h"

namespace thrum::memory {

// Drops from the resident set every page of the program's own loadable segments
// that the program cannot write (code and read-only data; never data or
// relocated tables), with madvise(MADV_DONTNEED): for a private file mapping the
// next access maps the file's page again, so nothing is lost. Returns madvise's
// error. Safe to call from any thread at any time.
Error ReleaseProgramCode();

}  // namespace thrum::memory

#endif  // THRUM_BASE_MEMORY_RELEASE_LINUX_H_
