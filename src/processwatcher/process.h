// The process watcher's element and the interface it reads the process table
// through, so that tests put a fake in its place.
#ifndef THRUM_PROCESSWATCHER_PROCESS_H_
#define THRUM_PROCESSWATCHER_PROCESS_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace thrum::processwatcher {

// One process: its id and its command string, the process name, one space and
// the command line.
struct Process {
  int pid = 0;
  std::string cmd;
  // The process has ended and waits to be reaped (state Z or X): it is listed,
  // but it is no match whatever its command string.
  bool dead = false;

  friend bool operator==(const Process&, const Process&) = default;
};

// What one listing gives. Unlike Result, both parts can be present: the
// processes that could be read, and an error naming those that could not.
struct ProcessList {
  std::vector<Process> processes;
  Error err;
};

// A source of process listings, in ascending order of process id. Called from
// the watch task only.
class ProcessFetcher {
 public:
  ProcessFetcher() = default;
  ProcessFetcher(const ProcessFetcher&) = delete;
  ProcessFetcher& operator=(const ProcessFetcher&) = delete;
  virtual ~ProcessFetcher() = default;

  virtual ProcessList Fetch() = 0;
};

}  // namespace thrum::processwatcher

#endif  // THRUM_PROCESSWATCHER_PROCESS_H_
