// The system source of process listings: the process directory /proc, or the
// directory named by the environment variable HOST_PROC.
//
// Fetch() lists the processes in ascending order of id:
//  - the root is HOST_PROC when it is set and not empty, else "/proc", looked up
//    at every Fetch() unless the constructor was given a root;
//  - every entry whose name reads as a signed decimal 32-bit integer is a
//    process id; ids below 1 and ids that ProcessAlive() rejects are dropped
//    without error, and so is the agent's own process;
//  - a process's Cmd is its name (from `status`, see StatusName and FullName),
//    one space, and its command line (from `cmdline`, see AppendCommandLine);
//  - a process whose `status` gives state Z or X is listed as dead (StatusDead);
//  - a process whose files cannot be read is left out and its failure is
//    collected; the failures come back as one error, their messages joined by
//    ". ", beside the processes that were read;
//  - a root that cannot be opened or listed gives no processes and that error.
// Error texts: "open <root>: <reason>", "readdir <root>: <reason>",
// "open <root>/<pid>/status: <reason>", "read <root>/<pid>/cmdline: <reason>";
// the root is written without doubled or trailing slashes.
//
// The liveness probe and the own-process test always use the agent's own
// process-id namespace, whatever the root.
//
// The first Fetch() logs one warning line for each blind spot of the root (see
// FindBlindSpots in blind_spots_linux.h): set-ups that hide processes without
// any error. The listing itself is the same either way.
//
// Thread-safety: Fetch() may be called from any thread; calls are serialised,
// because the fetcher reuses its read buffers from process to process and call
// to call.
#ifndef THRUM_PROCESSWATCHER_PROCESS_FETCHER_LINUX_H_
#define THRUM_PROCESSWATCHER_PROCESS_FETCHER_LINUX_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file/file.h"
#include "processwatcher/process.h"

namespace thrum::processwatcher {

// The variable that points the agent at another process directory, e.g. the
// host's /proc mounted into a container.
inline constexpr char kHostProcVariable[] = "HOST_PROC";

// The process directory for HOST_PROC's value `host_proc` (nullopt when unset):
// the value when set and not empty, else "/proc". The one place that decides it,
// for the fetcher and for every report of where the table is read.
std::string ProcessRoot(std::optional<std::string_view> host_proc);

// True when signal 0 reaches pid in this process-id namespace, or is refused
// for lack of permission (the process exists then too).
bool ProcessAlive(int pid);

class CrossPlatformProcessFetcher final : public ProcessFetcher {
 public:
  // Reads the table under HOST_PROC, or /proc.
  CrossPlatformProcessFetcher();
  // Reads the table under `root`, whatever HOST_PROC says.
  explicit CrossPlatformProcessFetcher(std::string root);
  ~CrossPlatformProcessFetcher() override;

  ProcessList Fetch() override;

 private:
  // Fills pids_ with the live ids under the open root, ascending.
  Error ListPids(int dir_fd, const std::string& root);
  // Reads one process and appends it to `out`.
  Error ReadProcess(int dir_fd, const std::string& root, int pid, std::vector<Process>* out);

  const std::string root_;  // Empty: from the environment.
  std::mutex mu_;           // Guards everything below.
  bool checked_ = false;    // Blind spots looked for.
  std::vector<int> pids_;
  std::unique_ptr<char[]> dirents_;
  file::FileBuffer status_;
  file::FileBuffer cmdline_;
};

}  // namespace thrum::processwatcher

#endif  // THRUM_PROCESSWATCHER_PROCESS_FETCHER_LINUX_H_
