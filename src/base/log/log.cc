/*
 * Formats log lines and hands each one to a sink under the logger's lock. An Entry keeps its
 * fields sorted by key, checks Enabled, builds the message and calls Logger::Write, and LineFormat
 * then picks the journal, terminal or text form. A logger without a sink of its own writes through
 * the single StandardError stream, which Drain and WriteLast reach.
 */
#include "base/log/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/log/stderr_linux.h"
#include "base/log/stream_linux.h"
#include "base/strings/strings.h"

namespace thrum::log {
namespace {

using Clock = std::chrono::system_clock;

// The terminal format pads the message to this many characters.
constexpr size_t kTerminalMessageWidth = 44;

// The local time of `t` as RFC 3339 with whole seconds: "2021-08-01T14:00:00+02:00",
// or "...Z" when the local offset is zero.
std::string Rfc3339(Clock::time_point t) {
  // Floors the time to whole seconds; a failed local-time conversion gives an empty time.
  std::time_t secs = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return "";
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  // tm_gmtoff is in seconds east of UTC: -16200 gives -270 minutes, which is written as "-04:30".
  long offset_min = tm.tm_gmtoff / 60;
  if (offset_min == 0) return out + "Z";
  char sign = offset_min < 0 ? '-' : '+';
  offset_min = std::labs(offset_min);
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, offset_min / 60, offset_min % 60);
  return out + buf;
}

int Colour(Level level) {
  switch (level) {
    case Level::kPanic:
    case Level::kFatal:
    case Level::kError:
      return 31;
    case Level::kWarning:
      return 33;
    case Level::kInfo:
      return 36;
    default:
      return 37;
  }
}

// The number of UTF-8 characters in `s` (bytes that start no character are not
// counted, so a broken sequence counts as one).
size_t CharCount(std::string_view s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string TextLine(Level level, Clock::time_point now, std::string_view message,
                     const std::vector<Field>& fields) {
  // Keys are written as given and only values are quoted; an empty message leaves out msg
  // entirely.
  std::string line = "time=" + QuoteValue(Rfc3339(now));
  line.append(" level=").append(QuoteValue(LevelName(level)));
  if (!message.empty()) line.append(" msg=").append(QuoteValue(message));
  for (const Field& f : fields) {
    line.append(" ").append(f.key).append("=").append(QuoteValue(f.value));
  }
  line.push_back('\n');
  return line;
}

std::string TerminalLine(Level level, long elapsed_secs, std::string_view message,
                         const std::vector<Field>& fields) {
  // Takes the first four letters of the level and upper-cases them by hand for ASCII: warning
  // gives WARN, info gives INFO.
  std::string word(LevelName(level).substr(0, 4));
  std::transform(word.begin(), word.end(), word.begin(),
                 [](char c) { return static_cast<char>(c - ('a' <= c && c <= 'z' ? 32 : 0)); });
  int colour = Colour(level);
  char head[64];
  // Elapsed seconds take at least four digits: 7 gives [0007].
  std::snprintf(head, sizeof head, "\x1b[%dm%s\x1b[0m[%04ld] ", colour, word.c_str(), elapsed_secs);
  std::string line = head;
  // A message may carry outside text (an API's error text): control characters
  // are shown escaped, never sent to the terminal.
  const std::string shown = strings::QuoteUnlessPlain(message);
  line.append(shown);
  // Padding counts characters of the shown text, not bytes, and a message of 44 or more characters
  // gets none. With the blank written before each field, two blanks precede the first field.
  size_t chars = CharCount(shown);
  if (chars < kTerminalMessageWidth) line.append(kTerminalMessageWidth - chars, ' ');
  line.push_back(' ');
  for (const Field& f : fields) {
    std::snprintf(head, sizeof head, " \x1b[%dm", colour);
    line.append(head).append(f.key).append("\x1b[0m=").append(QuoteValue(f.value));
  }
  line.push_back('\n');
  return line;
}

}  // namespace

std::string_view JournalPrefix(Level level) {
  switch (level) {
    case Level::kPanic:
    case Level::kFatal:
      return "<2>";
    case Level::kError:
      return "<3>";
    case Level::kWarning:
      return "<4>";
    case Level::kInfo:
      return "<6>";
    default:
      return "<7>";
  }
}

std::string JournalText(Level level, std::string_view text) {
  const std::string_view prefix = JournalPrefix(level);
  // Room for a piece's text: the line less its prefix and its newline.
  const size_t room = kJournalLineMax - prefix.size() - 1;
  std::string out;
  out.reserve(text.size() + prefix.size());
  while (!text.empty()) {
    // line is the length of the first line without its newline; a line that fits is copied whole
    // together with that newline.
    const size_t line = std::min(text.find('\n'), text.size());
    size_t end = line + (line < text.size() ? 1 : 0);  // with its own newline
    if (line > room) {
      end = room;
      // Back to the start of the character at the cut (at most three bytes).
      while (end + 3 > room && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    out.append(prefix).append(text.substr(0, end));
    // A cut piece gets its own newline, and the rest of the line gets the prefix again: a
    // 5000-byte line at error level gives pieces of 4092 and 908 bytes.
    if (line > room) out.push_back('\n');
    text.remove_prefix(end);
  }
  return out;
}

std::string_view LevelName(Level level) {
  static constexpr std::string_view kNames[] = {"panic", "fatal", "error", "warning",
                                                "info",  "debug", "trace"};
  auto i = static_cast<std::uint32_t>(level);
  return i < std::size(kNames) ? kNames[i] : "unknown";
}

Value Value::Record(const std::vector<std::string>& fields) {
  Value v;
  // {"a", "b"} gives "&{a b}", and no fields give "&{}".
  v.text_ = "&{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) v.text_.push_back(' ');
    v.text_.append(fields[i]);
  }
  v.text_.push_back('}');
  return v;
}

Value Value::Nil() {
  Value v;
  v.text_ = "<nil>";
  return v;
}

Entry Entry::WithField(std::string key, const Value& value) const {
  Entry derived = *this;
  // Binary search keeps fields_ sorted: adding b to {a, c} inserts it between them, and adding a
  // again replaces a's value.
  auto it = std::lower_bound(derived.fields_.begin(), derived.fields_.end(), key,
                             [](const Field& f, const std::string& k) { return f.key < k; });
  if (it != derived.fields_.end() && it->key == key) {
    it->value = value.text();
  } else {
    derived.fields_.insert(it, Field{std::move(key), value.text()});
  }
  return derived;
}

bool Entry::Enabled(Level level) const {
  // Lower numbers are more severe: at kInfo (4), kDebug (5) is off and kWarning (3) is on.
  return static_cast<std::uint32_t>(level) <= static_cast<std::uint32_t>(logger_->level());
}

std::string Entry::BuildMessage(std::initializer_list<Value> values) {
  std::string message;
  const Value* previous = nullptr;
  for (const Value& v : values) {
    // Info("n=", 3) gives "n=3", and Info(1, 2) gives "1 2".
    if (previous != nullptr && !previous->is_string() && !v.is_string()) message.push_back(' ');
    message.append(v.text());
    previous = &v;
  }
  return message;
}

void Entry::Write(Level level, const std::string& message) const {
  logger_->Write(level, message, fields_);
}

namespace {

// How lines look: the parts of Options that format, copied so that the
// standard error stream's thread may format its dropped-lines line on its own.
struct LineFormat {
  std::function<Clock::time_point()> now;
  bool terminal = false;
  bool journal = false;
  Clock::time_point start;

  std::string Line(Level level, std::string_view message, const std::vector<Field>& fields) const {
    const Clock::time_point t = now();
    // The journal form takes precedence over the terminal one when both are set.
    if (journal) return JournalText(level, TextLine(level, t, message, fields));
    if (terminal) {
      auto elapsed = std::chrono::floor<std::chrono::seconds>(t - start).count();
      // A clock set back before start shows [0000], not a negative count.
      return TerminalLine(level, std::max<long>(0, static_cast<long>(elapsed)), message, fields);
    }
    return TextLine(level, t, message, fields);
  }
};

}  // namespace

struct Logger::Impl {
  explicit Impl(Options o) : options(std::move(o)) {
    // Without a clock the wall clock is used, and its first reading becomes the terminal start.
    if (!options.now) options.now = [] { return Clock::now(); };
    format = {options.now, options.terminal, options.journal, options.now()};
    if (!options.sink) {
      // Standard error through its queue: a log line never holds the thread
      // that logs it.
      stream = &StandardError();
      // stream stays null when a sink is given, which is how Drain and WriteLast tell the two
      // cases apart.
      options.sink = [s = stream](std::string_view line) { s->Write(line); };
    }
  }

  std::atomic<std::uint32_t> level{static_cast<std::uint32_t>(Level::kInfo)};
  std::timed_mutex mu;       // held while a line is formatted and queued
  Stream* stream = nullptr;  // standard error's, unless a sink was given
  Options options;
  LineFormat format;
};

Stream& StandardError() {
  // Made once and never deleted. Its dropped-lines line uses a format of its own with the wall
  // clock, independent of any logger's Options.
  static Stream* stream = [] {
    const LineFormat format{[] { return Clock::now(); }, internal::StderrIsTerminal(),
                            StderrIsJournal(), Clock::now()};
    return new Stream({.fd = STDERR_FILENO,
                       .dropped_text =
                           [format](std::uint64_t n) {
                             return format.Line(
                                 Level::kWarning,
                                 "Log lines were dropped: standard error could not take them",
                                 {{"dropped", std::to_string(n)}});
                           },
                       .thread_name = "stderr writer"});
  }();
  return *stream;
}

// Options with no sink and no clock mean the stream to standard error and the wall clock, with the
// format chosen by testing standard error itself.
Logger::Logger()
    : Logger(Options{nullptr, nullptr, internal::StderrIsTerminal(), StderrIsJournal()}) {}

Logger::Logger(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Logger::~Logger() = default;

void Logger::SetLevel(Level level) {
  impl_->level.store(static_cast<std::uint32_t>(level), std::memory_order_relaxed);
}

Level Logger::level() const {
  return static_cast<Level>(impl_->level.load(std::memory_order_relaxed));
}

void Logger::Write(Level level, std::string_view message, const std::vector<Field>& fields) {
  // No level check here: Entry checks Enabled before building the message, so a direct caller
  // writes at any level.
  std::lock_guard<std::timed_mutex> lock(impl_->mu);
  WriteLocked(level, message, fields);
}

void Logger::WriteHeld(const std::unique_lock<std::timed_mutex>& hold, Level level,
                       std::string_view message, const std::vector<Field>& fields) {
  // A lock that is not owned, or that is owned on another logger's mutex, writes nothing; this
  // call never waits on mu.
  if (!hold.owns_lock() || hold.mutex() != &impl_->mu) return;
  if (static_cast<std::uint32_t>(level) > impl_->level.load(std::memory_order_relaxed)) return;
  WriteLocked(level, message, fields);
}

void Logger::WriteLocked(Level level, std::string_view message, const std::vector<Field>& fields) {
  impl_->options.sink(impl_->format.Line(level, message, fields));
}

bool Logger::Drain(std::chrono::steady_clock::time_point deadline) {
  return impl_->stream == nullptr || impl_->stream->Drain(deadline);
}

bool Logger::WriteLast(const std::unique_lock<std::timed_mutex>& hold, std::string_view text,
                       std::chrono::steady_clock::time_point deadline) {
  // Only a hold on another logger's mutex is refused; a hold that does not own the lock still
  // writes, without the lock.
  if (hold.owns_lock() && hold.mutex() != &impl_->mu) return false;
  if (impl_->stream != nullptr) return impl_->stream->WriteLast(text, deadline);
  // A given sink is called at once, and deadline is not used.
  impl_->options.sink(text);
  return true;
}

std::unique_lock<std::timed_mutex> Logger::Hold(std::chrono::milliseconds bound) {
  // The timed constructor tries the lock for at most bound; owns_lock() then tells whether it was
  // taken.
  return std::unique_lock<std::timed_mutex>(impl_->mu, bound);
}

Logger& Default() {
  // Never destroyed, so that tasks still logging while the process exits find it.
  static Logger* logger = new Logger();
  return *logger;
}

Logger& Silent() {
  // Every line is formatted and then discarded; Impl fills in the clock.
  static Logger* logger = new Logger(Options{.sink = [](std::string_view) {}, .now = nullptr});
  return *logger;
}

}  // namespace thrum::log
