// The process-wide structured logger.
//
// Usage:
//   log::Std().Info("Starting process watch");
//   log::Std().WithField("method", "GET").WithField("url", url).Error(err);
//   log::Std().Debugf("Using config file: %s", path);
//
// Levels are numbered as below (lower is more severe); the default minimum level
// is kInfo. A call above the current level returns at once without building its
// message or fields. Each line is formatted and written with one write() under the
// logger's lock, so lines of concurrent threads never interleave.
//
// Output goes to standard error in the text format (key=value pairs) unless
// standard error is a terminal, in which case the coloured terminal format is
// used. When standard error is the journal (StderrIsJournal()), each line begins
// with its syslog priority ("<3>" for an error), which the journal strips and
// stores as the line's priority. Tests replace the sink, the clock and the format.
//
// Thread-safety: everything here may be used from any thread.
#ifndef THRUM_BASE_LOG_LOG_H_
#define THRUM_BASE_LOG_LOG_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace thrum::log {

enum class Level : std::uint32_t {
  kPanic = 0,
  kFatal = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kTrace = 6,
};

// The shortest decimal text that reads back to the same double. The exponent form
// (at least two exponent digits) is used when the decimal exponent is below -4 or
// 6 and more: 7.5, 80, 123456.5, 1e-05, 1e+06, 1.234567e+06, NaN, +Inf, -Inf.
std::string FormatDouble(double v);

// A field value or message operand, turned into text when it is made.
class Value {
 public:
  Value(std::string_view s) : text_(s), is_string_(true) {}           // NOLINT
  Value(const char* s) : text_(s ? s : "<nil>"), is_string_(true) {}  // NOLINT
  Value(const std::string& s) : text_(s), is_string_(true) {}         // NOLINT
  Value(std::string&& s) : text_(std::move(s)), is_string_(true) {}   // NOLINT
  Value(bool b) : text_(b ? "true" : "false") {}                      // NOLINT
  Value(double d) : text_(FormatDouble(d)) {}                         // NOLINT
  Value(const Error& e) : text_(e.message()) {}                       // NOLINT
  template <typename I,
            std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Value(I i) : text_(std::to_string(i)) {}  // NOLINT

  // A reference to a record: "&{" + the field texts separated by blanks + "}".
  static Value Record(const std::vector<std::string>& fields);
  // A missing reference: "<nil>".
  static Value Nil();

  const std::string& text() const { return text_; }
  // Message operands: a blank goes between two neighbours only if neither is a string.
  bool is_string() const { return is_string_; }

 private:
  Value() = default;
  std::string text_;
  bool is_string_ = false;
};

struct Field {
  std::string key;
  std::string value;
};

class Logger;

// Builds a text from `format`, replacing each verb with the next argument: %s, %v
// and %d by its text, %q by strings::Quote(text); %% is a percent sign. A verb without an
// argument gives "%!s(MISSING)", an unknown verb "%!x(text)", and arguments left
// over are appended as "%!(EXTRA text text)".
std::string Format(std::string_view format, std::initializer_list<Value> args);

// A logger with a set of fields. Deriving adds fields; a field whose key is already
// present replaces it. Cheap to copy.
class Entry {
 public:
  explicit Entry(Logger* logger) : logger_(logger) {}

  Entry WithField(std::string key, const Value& value) const;

  bool Enabled(Level level) const;

  template <typename... Args>
  void Log(Level level, const Args&... args) const {
    if (!Enabled(level)) return;
    Write(level, BuildMessage({Value(args)...}));
  }
  template <typename... Args>
  void Error(const Args&... args) const {
    Log(Level::kError, args...);
  }
  template <typename... Args>
  void Warn(const Args&... args) const {
    Log(Level::kWarning, args...);
  }
  template <typename... Args>
  void Info(const Args&... args) const {
    Log(Level::kInfo, args...);
  }
  template <typename... Args>
  void Debug(const Args&... args) const {
    Log(Level::kDebug, args...);
  }

  // Logs the message Format(format, args...) at `level`; nothing is built when the
  // level is off.
  template <typename... Args>
  void Logf(Level level, std::string_view format, const Args&... args) const {
    if (!Enabled(level)) return;
    Write(level, Format(format, {Value(args)...}));
  }
  template <typename... Args>
  void Errorf(std::string_view format, const Args&... args) const {
    Logf(Level::kError, format, args...);
  }
  template <typename... Args>
  void Warnf(std::string_view format, const Args&... args) const {
    Logf(Level::kWarning, format, args...);
  }
  template <typename... Args>
  void Infof(std::string_view format, const Args&... args) const {
    Logf(Level::kInfo, format, args...);
  }
  template <typename... Args>
  void Debugf(std::string_view format, const Args&... args) const {
    Logf(Level::kDebug, format, args...);
  }

  const std::vector<Field>& fields() const { return fields_; }

 private:
  static std::string BuildMessage(std::initializer_list<Value> values);
  void Write(Level level, const std::string& message) const;

  Logger* logger_;
  std::vector<Field> fields_;  // sorted by key bytes, keys unique
};

// Where lines go and how they look; replaceable for tests.
struct Options {
  // Receives each finished line, newline included; called under the logger's lock.
  // Default: standard error through a Stream.
  std::function<void(std::string_view)> sink;
  // The wall clock for the text format's time.
  std::function<std::chrono::system_clock::time_point()> now;
  // True for the coloured terminal format.
  bool terminal = false;
  // True to begin each line with JournalPrefix(level).
  bool journal = false;
};

class Logger {
 public:
  // A logger writing to standard error, format chosen by a terminal test on it.
  Logger();
  explicit Logger(Options options);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void SetLevel(Level level);
  Level level() const;

  Entry entry() { return Entry(this); }

  // Formats and writes one line; used by Entry.
  void Write(Level level, std::string_view message, const std::vector<Field>& fields);

  // Formats and writes one line under `hold`, a lock returned by Hold(): for a line
  // that must not wait for the lock without a bound. Nothing is written when `hold`
  // does not own the lock or `level` is off.
  void WriteHeld(const std::unique_lock<std::timed_mutex>& hold, Level level,
                 std::string_view message, const std::vector<Field>& fields);

  // Takes the logger's lock, waiting at most `bound` for a line being written to
  // be finished, and returns it: while it is held no line is started. For the
  // moment a process ends or replaces itself (_exit, execve), so that no line is
  // cut in half. The lock is not owned when the bound passed (a write blocked on
  // a full pipe); the caller then goes on without it.
  std::unique_lock<std::timed_mutex> Hold(std::chrono::milliseconds bound);

  // Waits until every line handed to standard error has been written, at most
  // until `deadline`: before the process ends or replaces itself. True when they
  // were (always, for a logger with a sink of its own).
  bool Drain(std::chrono::steady_clock::time_point deadline);

  // Writes `text` as it is (no prefix, no newline added) after every line before
  // it, waiting at most until `deadline` for it to be written; for the last words
  // of a process, which come even when the queue is full. Call it under `hold`
  // when the lock could be had, so that no line follows. False when the text was
  // not written in time.
  bool WriteLast(const std::unique_lock<std::timed_mutex>& hold, std::string_view text,
                 std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  // REQUIRES: the logger's lock is held.
  void WriteLocked(Level level, std::string_view message, const std::vector<Field>& fields);

  std::unique_ptr<Impl> impl_;
};

// The process-wide logger, made on first use.
Logger& Default();
// A logger that drops every line, made on first use: for a caller that must
// hand a logger to code that logs and says what matters in its own words.
Logger& Silent();
// An entry without fields on the process-wide logger.
inline Entry Std() { return Default().entry(); }

// Formats one field value by the quoting rule: bare when empty or made only of
// ASCII letters, digits and - . / @ ^ _ +; otherwise double-quoted with escapes.
std::string QuoteValue(std::string_view value);

// The word of a level: panic, fatal, error, warning, info, debug, trace.
std::string_view LevelName(Level level);

// True when standard error is a stream to the journal: the environment variable
// JOURNAL_STREAM, which the service manager sets, holds the device and inode
// numbers of descriptor 2 ("<device>:<inode>", decimal). A program started from
// such a service with standard error elsewhere (a file, a pipe) inherits the
// variable, but its descriptor 2 no longer matches, so this is false for it.
bool StderrIsJournal();

// The syslog priority prefix of a line at `level`, which the journal reads and
// strips from the start of each line of a stream: "<3>" (err) for error, "<4>"
// for warning, "<6>" for info, "<7>" for debug and trace, "<2>" (crit) for fatal
// and panic. Panic is not mapped to emerg, which the journal broadcasts to every
// terminal of the machine.
std::string_view JournalPrefix(Level level);

// The longest line, prefix and newline included, that JournalText() writes.
inline constexpr size_t kJournalLineMax = 4096;

// `text` for a stream to the journal: each line begins with JournalPrefix(level),
// and a line longer than kJournalLineMax is written as several, each with the
// prefix, cut between UTF-8 characters. The journal cuts a longer line itself
// (at 48 KiB by default) and reads the text after the cut as a line of its own,
// whose leading "<N>" would set that entry's priority: a matching process's
// command line could then raise an entry to emergency. Pieces well under the
// journal's limit keep every byte and the agent's own priority on each.
std::string JournalText(Level level, std::string_view text);

}  // namespace thrum::log

#endif  // THRUM_BASE_LOG_LOG_H_
