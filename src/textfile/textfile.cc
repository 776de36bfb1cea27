/*
 * Renders a Figures snapshot as Prometheus text, checks whether a path can hold that file, and
 * swaps a new file in over the old one by writing beside it and renaming. Render builds each
 * family through Family and Add and hands the list to the prometheus-cpp serializer, and Update
 * passes that text to Replace. A Writer's thread runs Update once at start and then once every
 * period, until the destructor sets stop_ under mu_ and wakes it. Update keeps the figures last
 * written, so an unchanged sample costs no write, and keeps failing_, so a run of failures logs
 * one warning and one recovery.
 */
#include "textfile/textfile.h"

#include <fcntl.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <system_error>
#include <utility>

#include "base/file/file.h"

#ifndef THRUM_VERSION
#error "THRUM_VERSION must be defined by the build"
#endif

namespace thrum::textfile {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Starts a family with no samples; Add appends them one by one.
MetricFamily Family(const char* name, const char* help, MetricType type) {
  return MetricFamily{name, help, type, {}};
}

// Fills the counter or the gauge value to match the family's type, because the serializer prints
// the one that matches; any type other than Counter is treated as a gauge.
void Add(MetricFamily& family, std::vector<ClientMetric::Label> labels, double value) {
  ClientMetric m;
  m.label = std::move(labels);
  if (family.type == MetricType::Counter) {
    m.counter.value = value;
  } else {
    m.gauge.value = value;
  }
  family.metric.push_back(std::move(m));
}

// Counts and Unix times are int64, and the serializer takes doubles, which hold integers exactly
// up to 2^53.
double D(std::int64_t v) { return static_cast<double>(v); }

// The directory part of `path`: "." for a bare name, "/" for "/name".
std::string DirOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The part after the last slash, or the whole path when it has no slash: "/a/b.prom" gives
// "b.prom", and "/a/" gives "".
std::string BaseOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Builds "<step> <path>: <reason>", for example "open /d/.thrum.prom.tmp: no such file or
// directory".
Error Failed(const char* step, const std::string& path, int err) {
  return Error::New(std::string(step) + " " + path + ": " + file::ErrnoText(err));
}

}  // namespace

std::string Render(const Figures& f) {
  MetricFamily build =
      Family("thrum_build_info", "The agent's version; always 1.", MetricType::Gauge);
  Add(build, {{"version", THRUM_VERSION}}, 1);
  MetricFamily start =
      Family("thrum_start_time_seconds", "When the agent started, in seconds since the epoch.",
             MetricType::Gauge);
  Add(start, {}, D(f.start_time));
  MetricFamily bound = Family("thrum_stall_bound_seconds",
                              "How long a loop may owe its next step before the agent ends "
                              "itself to be restarted.",
                              MetricType::Gauge);
  Add(bound, {}, D(f.stall_bound_seconds));

  MetricFamily beats = Family("thrum_heartbeats_total",
                              "Heartbeats the loop sent, by result: sent (accepted) or failed.",
                              MetricType::Counter);
  MetricFamily last = Family("thrum_last_heartbeat_timestamp_seconds",
                             "When the loop's last accepted heartbeat returned, in seconds since "
                             "the epoch; 0 before the first.",
                             MetricType::Gauge);
  MetricFamily checks =
      Family("thrum_checks_total", "Checks the loop's watcher made.", MetricType::Counter);
  MetricFamily matches = Family("thrum_matches",
                                "Matches the loop's last check found: processes, or 1 while "
                                "usage is above the thresholds.",
                                MetricType::Gauge);
  MetricFamily errors = Family("thrum_check_errors_total",
                               "Errors the loop's watcher reported instead of a check's result.",
                               MetricType::Counter);
  MetricFamily stalled = Family("thrum_loop_stalled",
                                "1 while a thread of the loop has owed its next step for more "
                                "than half the stall bound, else 0.",
                                MetricType::Gauge);
  // Each loop adds one sample to each of the six loop families, except heartbeats, which gets two
  // (sent and failed); every sample carries a loop label.
  for (const LoopFigures& l : f.loops) {
    Add(beats, {{"loop", l.loop}, {"result", "sent"}}, D(l.sent));
    Add(beats, {{"loop", l.loop}, {"result", "failed"}}, D(l.failed));
    Add(last, {{"loop", l.loop}}, D(l.last_sent_at));
    Add(checks, {{"loop", l.loop}}, D(l.checks));
    Add(matches, {{"loop", l.loop}}, D(l.matches));
    Add(errors, {{"loop", l.loop}}, D(l.check_errors));
    Add(stalled, {{"loop", l.loop}}, l.stalled ? 1 : 0);
  }
  // The agent's own three families always come first, and the six loop families are added only
  // when at least one loop exists.
  std::vector<MetricFamily> families{std::move(build), std::move(start), std::move(bound)};
  if (!f.loops.empty()) {
    for (MetricFamily* m : {&beats, &last, &checks, &matches, &errors, &stalled}) {
      families.push_back(std::move(*m));
    }
  }
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, families);
  return std::move(out).str();
}

Error CheckPath(const std::string& path) {
  const auto bad = [&](const std::string& reason) {
    return Error::New(std::string(kVariable) + " " + path + ": " + reason);
  };
  // An empty path, or one ending in '/', names no file and is refused before any stat.
  if (path.empty() || path.back() == '/') return bad("names a directory, not a file");
  struct stat st {};
  // An existing directory at the path is refused; a path where nothing exists yet passes, because
  // the first write creates the file.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return bad("is a directory");
  const std::string dir = DirOf(path);
  if (::stat(dir.c_str(), &st) != 0) return bad("directory " + dir + ": " + file::ErrnoText(errno));
  if (!S_ISDIR(st.st_mode)) return bad(dir + " is not a directory");
  // AT_EACCESS judges by the effective ids. Write and search permission on the directory are what
  // creating and renaming the temporary file need.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return bad("cannot write in " + dir + ": " + file::ErrnoText(errno));
  }
  const std::string base = BaseOf(path);
  // The name must be longer than ".prom" itself: "thrum.prom" passes, while ".prom" (size 5) and
  // "thrum.txt" fail.
  if (base.size() <= 5 || base.compare(base.size() - 5, 5, ".prom") != 0) {
    return bad("node_exporter reads only files whose names end in .prom");
  }
  return {};
}

Error Replace(const std::string& path, const std::string& data) {
  const std::string dir = DirOf(path);
  // Hidden, and without the .prom ending, so that node_exporter never reads it.
  const std::string tmp = (dir == "/" ? "" : dir) + "/." + BaseOf(path) + ".tmp";
  // What an earlier write left behind (an agent killed mid-write) goes first: the
  // new file is always made here and now, never opened through a planted link.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return Failed("remove", tmp, errno);
  // O_EXCL makes open fail if anything has appeared at tmp since the unlink, and O_NONBLOCK keeps
  // open from waiting on a FIFO.
  const int fd =
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return Failed("open", tmp, errno);
  // err keeps the first failure and the later steps are skipped, but close runs whenever open
  // succeeded, so the descriptor is not kept open.
  Error err;
  // The umask (the service's is 0077) must not keep node_exporter out.
  if (::fchmod(fd, 0644) != 0) err = Failed("chmod", tmp, errno);
  if (!err && !file::WriteAll(fd, data)) err = Failed("write", tmp, errno);
  if (::close(fd) != 0 && !err) err = Failed("close", tmp, errno);
  // rename within one directory replaces path in one step, which is why tmp is made beside the
  // target.
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = Failed("rename", tmp, errno);
  // After any failure the temporary file is removed, so nothing is left beside the target.
  if (err) ::unlink(tmp.c_str());
  return err;
}

// failing_ starts as warned, so when the start already warned, the first failures log nothing but
// the recovery is still logged.
Writer::Writer(Options options) : options_(std::move(options)), failing_(options_.warned) {}

Writer::~Writer() {
  {
    // stop_ is set under mu_, so Run's wait cannot check the predicate, miss the change and then
    // sleep a full period.
    const std::lock_guard lock(mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  // join waits for an Update in progress to finish; a Writer whose Start was never called has no
  // joinable thread.
  if (thread_.joinable()) thread_.join();
}

Error Writer::Start() {
  try {
    // std::thread throws system_error when no thread can be created.
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    return Error::New(std::string("Cannot start the textfile's writer: ") + e.what());
  }
  return {};
}

std::int64_t Writer::writes() const {
  const std::lock_guard lock(mu_);
  return writes_;
}

void Writer::Run() {
  // As ps and top show it beside the loops' threads.
  pthread_setname_np(pthread_self(), "textfile");
  // The first write happens at once, before the first period has passed.
  Update();
  std::unique_lock lock(mu_);
  // wait_for with a predicate returns true once stop_ is set, which ends the loop; a timeout
  // returns false and leads to another Update.
  while (!stop_cv_.wait_for(lock, options_.period, [this] { return stop_; })) {
    // Update locks mu_ itself to count a write, and mu_ is not recursive, so Update must run with
    // the lock released.
    lock.unlock();
    Update();
    lock.lock();
  }
}

void Writer::Update() {
  Figures now = options_.sample();
  // written_ changes only on success, so after a failure the same sample still differs from it and
  // is tried again every period.
  if (written_ && *written_ == now) return;
  const Error err = Replace(options_.path, Render(now));
  if (err) {
    if (!failing_) {
      options_.logger->entry().Warn("Cannot write the textfile " + options_.path + ": " +
                                    err.message());
    }
    failing_ = true;
    return;  // tried again at the next change
  }
  if (failing_)
    options_.logger->entry().Info("The textfile " + options_.path + " is written again");
  failing_ = false;
  written_ = std::move(now);
  // Of the members Update changes, only writes_ is read from other threads, so only it is guarded.
  const std::lock_guard lock(mu_);
  ++writes_;
}

}  // namespace thrum::textfile
