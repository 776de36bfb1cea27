// The agent's own figures, published for a fleet's monitoring as a file that
// node_exporter's textfile collector reads: no listening socket, no port.
//
// THRUM_TEXTFILE names the file; without it nothing is written. A Writer runs on
// a thread of its own: it samples the figures every second and writes the file
// when they changed (after every check, heartbeat or check error, and when a loop
// stalls or moves again), so that a loop never waits for the file system. Each
// write makes a new file beside the old one and renames it over it, so that a
// reader sees the old content or the new, never a part.
//
// Thread-safety: Render and CheckPath are pure; a Writer is driven by its own
// thread, and its owner only starts and destroys it.
#ifndef THRUM_TEXTFILE_TEXTFILE_H_
#define THRUM_TEXTFILE_TEXTFILE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/log/log.h"

namespace thrum::textfile {

inline constexpr char kVariable[] = "THRUM_TEXTFILE";

// One heartbeat loop's figures.
struct LoopFigures {
  std::string loop;  // "process" or "metrics"
  std::int64_t checks = 0;
  std::int64_t matches = 0;  // handed over by the last check
  std::int64_t check_errors = 0;
  std::int64_t sent = 0;
  std::int64_t failed = 0;
  std::int64_t last_sent_at = 0;  // Unix time of the last accepted heartbeat; 0 before it
  bool stalled = false;
  bool operator==(const LoopFigures&) const = default;
};

struct Figures {
  std::int64_t start_time = 0;  // Unix time
  std::int64_t stall_bound_seconds = 0;
  std::vector<LoopFigures> loops;
  bool operator==(const Figures&) const = default;
};

// The file's text in the Prometheus text format, with HELP and TYPE lines.
std::string Render(const Figures& figures);

// Why the agent could not keep a file at `path`: a directory, a directory that
// does not exist or is not one, a directory the agent may not write, or a name
// node_exporter does not read. No error when the path looks fit.
// Texts: "THRUM_TEXTFILE <path>: <reason>".
Error CheckPath(const std::string& path);

// Writes `data` to `path` with mode 0644 by way of a new file beside it, renamed
// over it. The new file is made afresh (never one that an earlier write left, nor
// a link someone put there), and opening it never blocks.
// Errors: "<step> <path>: <reason>".
Error Replace(const std::string& path, const std::string& data);

// Keeps the file at `path` up to date with what `sample` returns. A write that
// fails is logged once as a warning until one succeeds again, which is logged
// as well.
class Writer {
 public:
  struct Options {
    std::string path;
    std::function<Figures()> sample;
    log::Logger* logger = nullptr;
    std::chrono::nanoseconds period = std::chrono::seconds(1);
    // The start already warned that the path is unfit: the failures that
    // follow from it are not logged again.
    bool warned = false;
  };

  explicit Writer(Options options);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Stops the thread after the write in progress, if any.
  ~Writer();

  // Starts the writer's thread, which writes the file at once and then keeps it
  // up to date. Error: the thread could not be made.
  Error Start();

  // Samples the figures and writes the file when they differ from those last
  // written (or the last write failed). What the thread does every period.
  void Update();

  // How many writes succeeded so far.
  std::int64_t writes() const;

 private:
  void Run();

  Options options_;
  std::optional<Figures> written_;
  bool failing_;
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::int64_t writes_ = 0;
  std::thread thread_;
};

}  // namespace thrum::textfile

#endif  // THRUM_TEXTFILE_TEXTFILE_H_
