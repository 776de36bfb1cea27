// Giving back the resident pages of code that ran once, at start-up.
//
// The kernel maps code in 64 KiB windows as it first runs, so what runs only at
// start-up (command line, configuration readers, the service lookup, the TLS
// library's set-up and certificate loading) would stay in the process's resident
// set for its whole life. ReleaseLoadedCode() drops those mappings once start-up
// is over; the pages stay in the page cache, and what runs again is mapped again
// at its next use. The build links the code of the heartbeat loops ahead of the
// rest of the program, so that what comes back of it lies in few windows.
#ifndef THRUM_BASE_MEMORY_RELEASE_LINUX_H_
#define THRUM_BASE_MEMORY_RELEASE_LINUX_H_

#include "base/error.h"

namespace thrum::memory {

// Drops from the resident set every page of the loadable segments that the
// process cannot write (code and read-only data) of the program and of each
// library loaded from a file, with madvise(MADV_DONTNEED): for a private file
// mapping the next access maps the file's page again, so nothing is lost.
// Writable segments (data, relocated tables) are never touched, nor an object
// whose code the loader patched (text relocations), nor the kernel's vDSO.
// Returns the first error of madvise. Safe to call from any thread at any time.
Error ReleaseLoadedCode();

}  // namespace thrum::memory

#endif  // THRUM_BASE_MEMORY_RELEASE_LINUX_H_
