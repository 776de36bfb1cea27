// Re-executing the running program in place.
#ifndef THRUM_BASE_SIGNALS_EXEC_SELF_LINUX_H_
#define THRUM_BASE_SIGNALS_EXEC_SELF_LINUX_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace thrum::signals {

// The arguments (argv[0] included) and the environment ("NAME=value" each) of a
// program, as it was started.
struct Invocation {
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

// Copies argv[0..argc) and the current environment. Call at the start of the
// program, before anything changes the environment.
Invocation CurrentInvocation(int argc, char** argv);

// Replaces the program of this process with the executable it runs
// (/proc/self/exe, the same file even if its path has been replaced since), run
// with `invocation`. The process keeps its id, its parent and its standard
// descriptors 0, 1 and 2; every other descriptor is closed by the exec, so the
// new program starts as a fresh start would (the connections of the old one
// would otherwise leak with each re-exec). The signal mask and ignored signals
// are kept, as execve() keeps them; other threads end.
//
// Returns only on failure: "re-exec /proc/self/exe: <reason>". Descriptors above
// 2 are then left marked close-on-exec, which changes nothing for this process.
Error ExecSelf(const Invocation& invocation);

}  // namespace thrum::signals

#endif  // THRUM_BASE_SIGNALS_EXEC_SELF_LINUX_H_
