/*
 * Tests the logger's text, terminal and journal line formats, value quoting, number text, level
 * filtering, whole-line sink calls, the default standard-error sink and the hold that keeps
 * writers waiting. Most tests build a Logger through CapturingLogger, whose sink appends each
 * finished line to a vector and whose clock returns a field the test sets, so expected lines can
 * be compared whole. The scoped helpers change TZ, another environment variable or descriptor 2
 * and put them back in their destructors. Tests that use the default sink drain it before reading
 * the captured file.
 */
#include "base/log/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace thrum::log {
namespace {

using Clock = std::chrono::system_clock;

// 2021-08-01T12:00:00Z.
const Clock::time_point kNoon = Clock::from_time_t(1627819200);

// Sets TZ for the life of the object and restores the old value.
class ScopedTimeZone {
 public:
  // The old TZ value is copied into old_ before setenv runs, because setenv may invalidate the
  // pointer that getenv returned. tzset makes the C library reread TZ, so local-time conversions
  // use the new zone at once.
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // If TZ did not exist before, it is unset rather than set to an empty value. tzset runs again so
  // later conversions stop using the test zone.
  ~ScopedTimeZone() {
    if (had_old_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

// Sets (or, for nullptr, unsets) an environment variable for the life of the
// object and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_old_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_old_ = false;
  std::string old_;
};

// Standard error sent to a temporary file for the life of the object.
class CapturedStderr {
 public:
  // dup keeps the real standard error on a spare descriptor, then dup2 points descriptor 2 at the
  // temporary file. If tmpfile or dup failed, descriptor 2 is left alone and ok() reports false.
  CapturedStderr() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    if (file_ != nullptr && saved_ >= 0) dup2(fileno(file_), STDERR_FILENO);
  }
  // The saved descriptor goes back onto 2 before the file is closed, so no later write reaches the
  // closed file.
  ~CapturedStderr() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
    if (file_ != nullptr) std::fclose(file_);
  }
  bool ok() const { return file_ != nullptr && saved_ >= 0; }
  // "<device>:<inode>" of the file, as JOURNAL_STREAM gives them.
  std::string Stream(int inode_offset = 0) const {
    // Builds the same device:inode pair that StderrIsJournal compares with fstat of descriptor 2.
    // A nonzero inode_offset gives a well-formed pair that does not match.
    struct stat st {};
    fstat(fileno(file_), &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + inode_offset);
  }
  // Everything written so far.
  std::string Content() const {
    // pread reads from offset 0 without moving the file position that the writes use. At most 4096
    // bytes come back, and a failed or empty read gives an empty string.
    std::string out(4096, '\0');
    ssize_t n = pread(fileno(file_), out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

 private:
  std::FILE* file_;
  int saved_;
};

// A logger whose lines are collected and whose clock is set by the test.
class CapturingLogger {
 public:
  // The sink and clock lambdas refer to this object's lines and now. Members are built in
  // declaration order, so both exist before logger_ is constructed.
  explicit CapturingLogger(bool terminal = false)
      : logger_(Options{[this](std::string_view line) { lines.emplace_back(line); },
                        [this] { return now; }, terminal}) {}
  Logger& logger() { return logger_; }
  Entry entry() { return logger_.entry(); }

  Clock::time_point now = kNoon;
  std::vector<std::string> lines;

 private:
  Logger logger_;
};

// Text stays bare only when every byte is in the set of the third case; anything else is quoted,
// including =, blanks and the <nil> and record texts. Inside the quotes, named controls use C
// escapes and other control bytes use \x. Each byte of invalid UTF-8 also becomes \x, while valid
// multibyte characters are kept. An empty input stays empty.
TEST(QuoteValueTest, BareOrQuotedWithEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"2GB", "2GB"},
      {"aZ09-./@^_+", "aZ09-./@^_+"},
      {"a b", "\"a b\""},
      {"k=v", "\"k=v\""},
      {"<nil>", "\"<nil>\""},
      {"&{1 2}", "\"&{1 2}\""},
      {"say \"hi\" \\", "\"say \\\"hi\\\" \\\\\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x01\x1b\x7f", 4), "\"\\x00\\x01\\x1b\\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // valid UTF-8 kept
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"a\xffz", "\"a\\xffz\""},                         // stray byte
      {"\xe2\x82", "\"\\xe2\\x82\""},                    // cut sequence
      {"\xe2\x82z", "\"\\xe2\\x82z\""},                  // sequence broken by ASCII
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                    // overlong form
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},           // surrogate
      {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // past U+10FFFF
      {"\xc2\x85", "\"\\u0085\""},                       // C1 control character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteValue(c.in), c.want) << "input: " << c.in;
  }
}

TEST(FormatDoubleTest, ShortestRoundTripText) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {7.5, "7.5"},
      {80, "80"},
      {0, "0"},
      {-0.0, "-0"},
      {100, "100"},
      {123456, "123456"},
      {123456.5, "123456.5"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e21, "1e+21"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {33.333333333333336, "33.333333333333336"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDouble(c.in), c.want);
  }
}

// Integers of any width print in decimal, up to the largest unsigned 64-bit value. An Error prints
// its message, and a Record joins its parts with blanks inside &{ }. Both Nil and a null C string
// print <nil>.
TEST(ValueTest, NonTextValues) {
  EXPECT_EQ(Value(42).text(), "42");
  EXPECT_EQ(Value(-7L).text(), "-7");
  EXPECT_EQ(Value(18446744073709551615ULL).text(), "18446744073709551615");
  EXPECT_EQ(Value(true).text(), "true");
  EXPECT_EQ(Value(false).text(), "false");
  EXPECT_EQ(Value(Error::New("boom")).text(), "boom");
  EXPECT_EQ(Value::Record({"1", "2", "3"}).text(), "&{1 2 3}");
  EXPECT_EQ(Value::Record({}).text(), "&{}");
  EXPECT_EQ(Value::Nil().text(), "<nil>");
  EXPECT_EQ(Value(static_cast<const char*>(nullptr)).text(), "<nil>");
}

// A blank goes between two neighbouring parts only when neither is a string. So "n=",1,2,"!" gives
// n=1 2!, and an Error counts as a non-string. std::string and std::string_view parts count as
// strings.
TEST(MessageTest, BlankOnlyBetweenTwoNonStrings) {
  CapturingLogger log;
  Error err = Error::New("boom");
  log.entry().Info("a", "b");
  log.entry().Info(1, 2);
  log.entry().Info("n=", 1, 2, "!");
  log.entry().Info(err, 5);
  log.entry().Info("failed: ", err);
  log.entry().Info(true, 1.5, Value::Nil());
  log.entry().Info(std::string("x"), 3, std::string_view("y"));
  std::vector<std::string> want = {
      "ab", "1 2", "n=1 2!", "boom 5", "failed: boom", "true 1.5 <nil>", "x3y"};
  ASSERT_EQ(log.lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // The expected msg is built with QuoteValue, so the message is quoted by the same rule as
    // field values.
    EXPECT_EQ(log.lines[i],
              "time=\"2021-08-01T12:00:00Z\" level=info msg=" + QuoteValue(want[i]) + "\n")
        << i;
  }
}

// %s and %v give a value's text, %d a number, %q the quoted form with escapes, and %% a percent
// sign. A verb without a value becomes %!s(MISSING), and unused values are listed in %!(EXTRA
// ...). An unknown verb wraps its value as %!x(z), and a lone trailing % is kept.
TEST(FormatTest, Verbs) {
  EXPECT_EQ(Format("Using config file: %s", {"/etc/vantrel/thrum.toml"}),
            "Using config file: /etc/vantrel/thrum.toml");
  EXPECT_EQ(Format("Invalid mem threshold: %s. %v", {"2XB", Error::New("bad unit")}),
            "Invalid mem threshold: 2XB. bad unit");
  EXPECT_EQ(Format("%d%% of %q", {50, "a\"b"}), "50% of \"a\\\"b\"");
  EXPECT_EQ(Format("%s and %s", {"one"}), "one and %!s(MISSING)");
  EXPECT_EQ(Format("%s", {"one", 2, "three"}), "one%!(EXTRA 2 three)");
  EXPECT_EQ(Format("%x|%", {"z"}), "%!x(z)|%");
}

// Fields follow msg sorted by key, whatever order WithField added them in: cpu was added after mem
// yet prints first.
TEST(TextFormatTest, HeadAndSortedFields) {
  ScopedTimeZone utc("UTC");
  CapturingLogger log;
  // WithField returns a new Entry, so base keeps exactly the two fields that the final checks
  // count.
  Entry base = log.entry().WithField("mem", "2GB").WithField("cpu", "80");
  base.Info("Starting metrics watch");
  base.WithField("pid", 42).WithField("exp", "sleep .*").WithField("Cmd", "sleep 100").Info("");
  // An empty value prints as mem= with nothing after it, while Nil is quoted because <nil> is not
  // bare text.
  base.WithField("cpu", Value::Nil()).WithField("mem", "").Error("usage is above the threshold");
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0],
            "time=\"2021-08-01T12:00:00Z\" level=info msg=\"Starting metrics watch\" cpu=80 "
            "mem=2GB\n");
  // No msg for an empty message; upper-case keys sort first.
  EXPECT_EQ(log.lines[1],
            "time=\"2021-08-01T12:00:00Z\" level=info Cmd=\"sleep 100\" cpu=80 exp=\"sleep .*\" "
            "mem=2GB pid=42\n");
  // A derived field replaces the one of the same key; the base entry is unchanged.
  EXPECT_EQ(log.lines[2],
            "time=\"2021-08-01T12:00:00Z\" level=error msg=\"usage is above the threshold\" "
            "cpu=\"<nil>\" mem=\n");
  // fields() is in sorted order, so index 0 is cpu, which still holds 80 after a derived entry set
  // it to Nil.
  ASSERT_EQ(base.fields().size(), 2u);
  EXPECT_EQ(base.fields()[0].value, "80");
}

// In a POSIX TZ string the offset sign is the reverse of the printed one: XST-2 is two hours east
// and prints +02:00, and YST+5:30 prints -05:30.
TEST(TextFormatTest, LocalTimeWithOffset) {
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {
      {"UTC", "2021-08-01T12:00:00Z"},
      {"XST-2", "2021-08-01T14:00:00+02:00"},
      {"YST+5:30", "2021-08-01T06:30:00-05:30"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone tz(c.tz);
    CapturingLogger log;
    // 999 ms past the second still prints 12:00:00, so the fraction is dropped, not rounded.
    log.now = kNoon + std::chrono::milliseconds(999);  // whole seconds only
    log.entry().Warn("w");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], std::string("time=\"") + c.want + "\" level=warning msg=w\n") << c.tz;
  }
}

// Converts to text only when the logger builds the message, and counts it.
struct Counted {
  // Each conversion increments *builds, so a test can see whether the logger turned the argument
  // into text. builds must point at a live int.
  operator std::string() const {  // NOLINT
    ++*builds;
    return "built";
  }
  int* builds;
};

// The default level is info, so Debug, Debugf and a trace Log must return before converting
// counted. Then three lines are built and written: info at the default level, debug after lowering
// the level, and error after raising it. Warn under the error level is not built.
TEST(LevelTest, LinesAboveTheLevelAreNotBuilt) {
  CapturingLogger log;
  int builds = 0;
  Counted counted{&builds};
  EXPECT_EQ(log.logger().level(), Level::kInfo);
  log.entry().Debug(counted);
  log.entry().Debugf("%s", counted);
  log.entry().Log(Level::kTrace, counted);
  EXPECT_EQ(builds, 0);
  EXPECT_TRUE(log.lines.empty());

  log.entry().Info(counted);
  log.logger().SetLevel(Level::kDebug);
  log.entry().Debugf("got %s", counted);
  log.logger().SetLevel(Level::kError);
  log.entry().Warn(counted);
  log.entry().Error(counted);
  EXPECT_EQ(builds, 3);
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_NE(log.lines[1].find("level=debug msg=\"got built\""), std::string::npos);
  EXPECT_NE(log.lines[2].find("level=error"), std::string::npos);
}

// A terminal line holds the level as four capitals in an ANSI colour: cyan for info, red for error
// and panic, yellow for warning, white for debug and trace. Next come four digits of whole seconds
// counted from kNoon, where the clock stood when the logger was made, so 75.6 s prints 0075. The
// message is padded to 44 characters and followed by one blank. Each field then follows with its
// own blank, keys sorted and coloured like the level.
TEST(TerminalFormatTest, ColouredLine) {
  CapturingLogger log(/*terminal=*/true);
  log.now = kNoon + std::chrono::seconds(75) + std::chrono::milliseconds(600);
  log.logger().SetLevel(Level::kTrace);
  Entry entry = log.entry().WithField("mem", "2GB").WithField("Cmd", "sleep 1");
  entry.Info("Starting");
  entry.Error("failed");
  log.entry().Warn("w");
  log.entry().Debug("d");
  log.entry().Log(Level::kTrace, "t");
  // A message longer than 44 characters is neither cut nor padded.
  log.entry().Log(Level::kPanic, std::string(50, 'x'));
  const std::string pad36(36, ' '), pad38(38, ' '), pad43(43, ' ');
  std::vector<std::string> want = {
      "\x1b[36mINFO\x1b[0m[0075] Starting" + pad36 +
          "  \x1b[36mCmd\x1b[0m=\"sleep 1\" "
          "\x1b[36mmem\x1b[0m=2GB\n",
      "\x1b[31mERRO\x1b[0m[0075] failed" + pad38 +
          "  \x1b[31mCmd\x1b[0m=\"sleep 1\" "
          "\x1b[31mmem\x1b[0m=2GB\n",
      "\x1b[33mWARN\x1b[0m[0075] w" + pad43 + " \n",
      "\x1b[37mDEBU\x1b[0m[0075] d" + pad43 + " \n",
      "\x1b[37mTRAC\x1b[0m[0075] t" + pad43 + " \n",
      "\x1b[31mPANI\x1b[0m[0075] " + std::string(50, 'x') + " \n",
  };
  EXPECT_EQ(log.lines, want);
}

// Padding counts UTF-8 characters, not bytes: a four-character message gets 40 blanks to reach 44.
TEST(TerminalFormatTest, PadsByCharactersNotBytes) {
  CapturingLogger log(/*terminal=*/true);
  log.entry().Info("caf\xc3\xa9");  // four characters, five bytes
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "\x1b[36mINFO\x1b[0m[0000] caf\xc3\xa9" + std::string(40, ' ') + " \n");
}

// Outside text in a message (an API's error text) cannot drive the terminal:
// a message with control characters is shown quoted with escapes.
TEST(TerminalFormatTest, EscapesControlCharactersInTheMessage) {
  // Each case puts a control sequence, a carriage return, a two-byte C1 control or a single stray
  // byte into the message. The shown text must begin with a quote and contain none of those bytes,
  // which means they were escaped.
  CapturingLogger log(/*terminal=*/true);
  const std::string cases[] = {
      "title\x1b]0;owned\x07",
      "\x1b[2Jclear",
      "fake\rINFO[0000] line",
      "c1 \xc2\x9b"
      "2J",
      "stray \x9b byte",
  };
  for (const std::string& message : cases) {
    log.lines.clear();
    log.entry().Info(message);
    ASSERT_EQ(log.lines.size(), 1u);
    // The coloured head has a fixed length here because the clock stays at kNoon, so the seconds
    // print as 0000.
    const std::string shown = log.lines[0].substr(std::string("\x1b[36mINFO\x1b[0m[0000] ").size());
    EXPECT_EQ(shown.find_first_of("\x1b\x07\r"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x9b'), std::string::npos) << shown;
    EXPECT_TRUE(shown.starts_with('"')) << shown;
  }
}

// Two threads each log 2000 lines through entries with different who fields, into one logger.
TEST(ConcurrencyTest, EachSinkCallIsOneWholeLine) {
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  std::vector<std::string> lines;
  // exchange(true) returns true only if another call is still inside the sink, which counts as an
  // overlap. With no overlaps, the unguarded emplace_back on lines is never run by two threads at
  // once.
  Logger logger(Options{[&](std::string_view line) {
                          if (inside.exchange(true)) ++overlaps;
                          lines.emplace_back(line);
                          inside.store(false);
                        },
                        [] { return kNoon; }, false});
  constexpr int kPerThread = 2000;
  auto run = [&](const char* who) {
    Entry entry = logger.entry().WithField("who", who);
    for (int i = 0; i < kPerThread; ++i) entry.Info("line ", i, " of a rather long message");
  };
  std::thread a(run, "a"), b(run, "b");
  a.join();
  b.join();
  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_EQ(lines.size(), 2u * kPerThread);
  // Each line must have its only newline at the end, and each thread's numbers must arrive as 0,
  // 1, 2 in order. Together these show that lines stay whole and keep each thread's order.
  int next[2] = {0, 0};
  for (const std::string& line : lines) {
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    int who = line.ends_with("who=a\n") ? 0 : 1;
    std::string want = "msg=\"line " + std::to_string(next[who]++) + " of a rather long message\"";
    EXPECT_NE(line.find(want), std::string::npos) << line;
  }
}

// With JOURNAL_STREAM unset and standard error going to a file, which is not a terminal, the
// default logger writes plain text lines without a priority.
TEST(DefaultSinkTest, WritesTextLinesToStandardError) {
  ScopedEnv no_journal("JOURNAL_STREAM", nullptr);
  CapturedStderr err;
  ASSERT_TRUE(err.ok());
  {
    Logger logger;  // standard error is no terminal here: the text format
    logger.entry().WithField("k", "v").Info("hello");
    logger.entry().Error("again");
    // Drain waits until both queued lines have been written, so the file holds them before it is
    // read.
    ASSERT_TRUE(logger.Drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  }
  const std::string out = err.Content();
  EXPECT_TRUE(out.starts_with("time=\"")) << out;
  EXPECT_NE(out.find(" level=info msg=hello k=v\ntime=\""), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(" level=error msg=again\n")) << out;
}

// The fourth Options value, true here, turns on the prefix: <2> for panic and fatal, <3> error,
// <4> warning, <6> info, and <7> for debug and trace.
TEST(JournalTest, EachLineBeginsWithItsPriority) {
  ScopedTimeZone utc("UTC");
  std::vector<std::string> lines;
  Logger logger(Options{[&](std::string_view line) { lines.emplace_back(line); },
                        [] { return kNoon; }, false, true});
  logger.SetLevel(Level::kTrace);
  const std::string tail = "time=\"2021-08-01T12:00:00Z\" level=";
  struct Case {
    Level level;
    std::string want;
  } cases[] = {
      {Level::kPanic, "<2>" + tail + "panic msg=m k=v\n"},
      {Level::kFatal, "<2>" + tail + "fatal msg=m k=v\n"},
      {Level::kError, "<3>" + tail + "error msg=m k=v\n"},
      {Level::kWarning, "<4>" + tail + "warning msg=m k=v\n"},
      {Level::kInfo, "<6>" + tail + "info msg=m k=v\n"},
      {Level::kDebug, "<7>" + tail + "debug msg=m k=v\n"},
      {Level::kTrace, "<7>" + tail + "trace msg=m k=v\n"},
  };
  for (const Case& c : cases) {
    lines.clear();
    logger.entry().WithField("k", "v").Log(c.level, "m");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.want);
  }
}

// The default logger prefixes only when JOURNAL_STREAM names standard error
// itself: a child of a service whose standard error went elsewhere inherits the
// variable with the service's numbers.
TEST(JournalTest, DefaultLoggerPrefixesOnlyWhenTheStreamIsStandardError) {
  // Only the exact pair for the new descriptor 2 counts. A different inode or device, an unset or
  // empty variable, text that is not two numbers, or trailing characters all give false.
  CapturedStderr err;
  ASSERT_TRUE(err.ok());
  const std::string same = err.Stream();
  const std::string other_inode = err.Stream(1);
  // Putting a digit in front changes the device number while keeping the pair well formed.
  const std::string other_device = "1" + same;
  const std::string trailing = same + "x";
  struct Case {
    const char* stream;
    bool journal;
  } cases[] = {
      {same.c_str(), true},
      {other_inode.c_str(), false},
      {other_device.c_str(), false},
      {nullptr, false},
      {"", false},
      {"garbage", false},
      {trailing.c_str(), false},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    ScopedEnv stream("JOURNAL_STREAM", c.stream);
    EXPECT_EQ(StderrIsJournal(), c.journal) << (c.stream ? c.stream : "unset");
    Logger logger;
    logger.entry().Error("x");
    ASSERT_TRUE(logger.Drain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    // Every case's logger appends to the same captured file. seen marks what the earlier cases
    // wrote, so out holds only this case's line.
    const std::string out = err.Content().substr(seen);
    seen += out.size();
    EXPECT_EQ(out.starts_with("<3>time=\""), c.journal) << out;
    EXPECT_TRUE(out.ends_with(" level=error msg=x\n")) << out;
  }
}

// A line longer than the journal's own line limit would be cut by the journal,
// and the text after the cut read as a new line with its own "<N>". Every line
// written for the journal is short, begins with the agent's priority and is not
// cut inside a character; the pieces hold every byte of the text.
TEST(JournalTest, LongLinesArePiecesWithTheirOwnPriority) {
  // Every line gets the level's priority, and a last line without a newline stays without one.
  EXPECT_EQ(JournalText(Level::kInfo, "two\nlines\n"), "<6>two\n<6>lines\n");
  EXPECT_EQ(JournalText(Level::kError, "no newline"), "<3>no newline");
  // cmd grows to about 200 kB of repeated pieces that hold a two-byte character and a literal
  // priority tag. Cuts therefore fall near multibyte characters, and the tag must survive as plain
  // text inside a piece.
  std::string cmd;
  while (cmd.size() < 200000) cmd += "x\xc3\xa9<0>EMERG ";
  // A text of exactly room bytes plus its newline fits in one piece; one more byte needs two.
  const size_t room = kJournalLineMax - 4;  // less "<6>" and the newline
  struct Case {
    std::string text;
    size_t pieces;
  } cases[] = {
      {std::string(room, 'a') + "\n", 1},
      {std::string(room + 1, 'a') + "\n", 2},
      {"level=info msg=matched Cmd=" + cmd + "\n", 50},
  };
  for (const Case& c : cases) {
    const std::string out = JournalText(Level::kInfo, c.text);
    std::string joined;
    size_t pieces = 0;
    // Each piece must fit kJournalLineMax, start with <6>, and not start with a UTF-8 continuation
    // byte, whose top bits are 10. Joining the pieces without prefix and newline must give back
    // the text.
    for (size_t start = 0; start < out.size(); ++pieces) {
      const size_t end = out.find('\n', start) + 1;
      const std::string piece = out.substr(start, end - start);
      EXPECT_LE(piece.size(), kJournalLineMax);
      ASSERT_TRUE(piece.starts_with("<6>")) << piece.substr(0, 20);
      EXPECT_NE(static_cast<unsigned char>(piece[3]) & 0xC0, 0x80) << piece.substr(0, 20);
      joined += piece.substr(3, piece.size() - 4);
      start = end;
    }
    // The long case is about 200,031 bytes, which needs at least 49 pieces of 4092 bytes. The
    // bound of 50 allows for pieces shortened to keep a character whole.
    EXPECT_LE(pieces, c.pieces);
    EXPECT_EQ(joined, c.text.substr(0, c.text.size() - 1));  // only newlines were added
  }
}

// The same with literal sizes, so that the bound itself is checked: a line of
// 4096 bytes at most, "<6>" and the newline included, and a character that
// straddles the cut goes whole into the next piece.
TEST(JournalTest, PiecesAreAtMost4096BytesAndCutBetweenCharacters) {
  // A piece carries at most 4092 text bytes. So 5000 bytes become 4092 and 908, the second without
  // a newline since the input had none. When a character would cross byte 4092, the piece ends
  // before it: with 4091 a's before a two-byte character, the first piece has 4091 bytes.
  const std::string a4090(4090, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"5000 bytes", std::string(5000, 'a'),
       "<6>" + std::string(4092, 'a') + "\n<6>" + std::string(908, 'a')},
      {"4092 bytes fit", std::string(4092, 'a') + "\n", "<6>" + std::string(4092, 'a') + "\n"},
      {"two bytes across the cut", a4090 + "a\xc3\xa9z", "<6>" + a4090 + "a\n<6>\xc3\xa9z"},
      {"three bytes across the cut", a4090 + "\xe2\x82\xacz", "<6>" + a4090 + "\n<6>\xe2\x82\xacz"},
      {"four bytes across the cut", std::string(4089, 'a') + "\xf0\x9f\x98\x80z",
       "<6>" + std::string(4089, 'a') + "\n<6>\xf0\x9f\x98\x80z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JournalText(Level::kInfo, c.text), c.want) << c.name;
  }
}

// Hold returns a lock that owns the logger's write lock only if it got it within the bound. While
// the main thread owns it, the writer's Info must block. The other thread's Hold gives up after 10
// ms, and by the time it joins no line has been written.
TEST(HoldTest, NoLineIsWrittenWhileHeld) {
  std::vector<std::string> lines;
  Logger logger(Options{[&](std::string_view line) { lines.emplace_back(line); },
                        [] { return kNoon; }, false});
  auto hold = logger.Hold(std::chrono::milliseconds(100));
  ASSERT_TRUE(hold.owns_lock());
  std::atomic<bool> written{false};
  std::thread writer([&] {
    logger.entry().Info("late");
    written = true;
  });
  // A second holder gives up after its bound rather than waiting for good.
  std::thread other([&] { EXPECT_FALSE(logger.Hold(std::chrono::milliseconds(10)).owns_lock()); });
  other.join();
  EXPECT_FALSE(written.load());
  EXPECT_TRUE(lines.empty());
  // Releasing the hold lets the blocked writer finish, so exactly one line exists after the join.
  hold.unlock();
  writer.join();
  EXPECT_EQ(lines.size(), 1u);
}

// WriteHeld writes only under a hold that owns the lock, so a line on a path that
// must not wait (a reload) is dropped when another line is stuck.
TEST(HoldTest, WriteHeldWritesOnlyUnderAnOwnedHold) {
  // WriteHeld writes under the already-held lock, and the level still applies: the debug line at
  // the default info level is dropped.
  CapturingLogger log;
  {
    auto hold = log.logger().Hold(std::chrono::milliseconds(10));
    ASSERT_TRUE(hold.owns_lock());
    log.logger().WriteHeld(hold, Level::kInfo, "held", {{"signal", "SIGHUP"}});
    log.logger().WriteHeld(hold, Level::kDebug, "off", {});
  }
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find(" level=info msg=held signal=SIGHUP\n"), std::string::npos);

  // stuck keeps the lock in this thread. The helper's Hold times out, and WriteHeld with that
  // unowned hold writes nothing, so the count stays one.
  auto stuck = log.logger().Hold(std::chrono::milliseconds(10));
  std::thread([&] {
    auto hold = log.logger().Hold(std::chrono::milliseconds(10));
    EXPECT_FALSE(hold.owns_lock());
    log.logger().WriteHeld(hold, Level::kInfo, "dropped", {});
  }).join();
  EXPECT_EQ(log.lines.size(), 1u);
}

}  // namespace
}  // namespace thrum::log
