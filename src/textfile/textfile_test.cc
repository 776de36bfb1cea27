/*
 * Tests Render's text, CheckPath's message for each kind of unfit path, Replace's mode, its
 * handling of what is left at the temporary name, and its errors, and the Writer's writing and
 * logging. Most Writer tests call Update directly and change the fixture's figures_ between calls.
 * The last one starts the thread and waits for its writes, polling writes(). Paths live in a
 * TempDir.
 */
#include "textfile/textfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_env.h"

namespace thrum::textfile {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testutil::TempDir;

// Reads a whole file into a string; a file that is missing yields "".
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives every field a distinct value, so each sample line in the rendered text can be traced to
// one field.
Figures OneLoop() {
  Figures f;
  f.start_time = 1765000000;
  f.stall_bound_seconds = 600;
  LoopFigures l;
  l.loop = "process";
  l.checks = 7;
  l.matches = 3;
  l.check_errors = 1;
  l.sent = 5;
  l.failed = 2;
  l.last_sent_at = 1765000123;
  l.stalled = true;
  f.loops.push_back(l);
  return f;
}

TEST(RenderTest, WritesEveryFamilyWithHelpTypeAndExactSamples) {
  const std::string text = Render(OneLoop());
  // Each entry is matched as one substring, so where a TYPE line is included it must come directly
  // before that family's samples.
  for (const char* line : {
           "# TYPE thrum_build_info gauge\nthrum_build_info{version=\"" THRUM_VERSION "\"} 1\n",
           "# TYPE thrum_start_time_seconds gauge\nthrum_start_time_seconds 1765000000\n",
           "# TYPE thrum_stall_bound_seconds gauge\nthrum_stall_bound_seconds 600\n",
           "# TYPE thrum_heartbeats_total counter\n"
           "thrum_heartbeats_total{loop=\"process\",result=\"sent\"} 5\n"
           "thrum_heartbeats_total{loop=\"process\",result=\"failed\"} 2\n",
           "thrum_last_heartbeat_timestamp_seconds{loop=\"process\"} 1765000123\n",
           "thrum_checks_total{loop=\"process\"} 7\n",
           "# TYPE thrum_matches gauge\nthrum_matches{loop=\"process\"} 3\n",
           "thrum_check_errors_total{loop=\"process\"} 1\n",
           "# TYPE thrum_loop_stalled gauge\nthrum_loop_stalled{loop=\"process\"} 1\n",
       }) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  // Every family has its help line, and nothing carries a timestamp, which
  // node_exporter refuses in a textfile.
  std::istringstream lines(text);
  int helps = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# HELP ", 0) == 0) ++helps;
    // A sample line holds exactly one space, between the name with its labels and the value; a
    // timestamp would add a second one. No label value here contains a space.
    if (line[0] != '#') {
      EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 1) << line;
    }
  }
  // Nine families: the agent's own three and the six loop families, each with one HELP line.
  EXPECT_EQ(helps, 9);
}

TEST(RenderTest, BeforeAnyLoopOnlyTheAgentsOwnFamilies) {
  Figures f;
  f.start_time = 1;
  const std::string text = Render(f);
  EXPECT_THAT(text, HasSubstr("thrum_start_time_seconds 1\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("thrum_heartbeats_total")));
}

TEST(CheckPathTest, ReportsEveryUnfitPath) {
  TempDir dir;
  const std::string d = dir.path();
  // A directory whose name ends in .prom, so that only the is-a-directory check can refuse it.
  ASSERT_EQ(::mkdir((d + "/sub.prom").c_str(), 0755), 0);
  // A plain file, used below in the place of a path's directory.
  std::ofstream(d + "/plain") << "x";
  struct Case {
    std::string path;
    std::string error;  // "" when fit
  };
  // Each unfit case is caught by a different check, in the order CheckPath makes them.
  const std::vector<Case> cases = {
      {d + "/thrum.prom", ""},
      {d + "/sub.prom", "THRUM_TEXTFILE " + d + "/sub.prom: is a directory"},
      {d + "/", "THRUM_TEXTFILE " + d + "/: names a directory, not a file"},
      {d + "/none/thrum.prom", "THRUM_TEXTFILE " + d + "/none/thrum.prom: directory " + d +
                                   "/none: no such file or directory"},
      {d + "/plain/thrum.prom",
       "THRUM_TEXTFILE " + d + "/plain/thrum.prom: " + d + "/plain is not a directory"},
      {d + "/thrum.txt", "THRUM_TEXTFILE " + d +
                             "/thrum.txt: node_exporter reads only files whose names end in .prom"},
      {d + "/.prom",
       "THRUM_TEXTFILE " + d + "/.prom: node_exporter reads only files whose names end in .prom"},
  };
  // An empty message means CheckPath found the path fit.
  for (const Case& c : cases) EXPECT_EQ(CheckPath(c.path).message(), c.error) << c.path;
}

// As root (CI's user) the check runs with the effective uid of nobody, as the
// agent's service user would.
TEST(CheckPathTest, ReportsADirectoryTheAgentMayNotWrite) {
  TempDir dir;
  const std::string closed = dir.path() + "/closed";
  // Mode 0555 allows search but not write. The parent is set to 0755 so that nobody can still
  // reach closed.
  ASSERT_EQ(::mkdir(closed.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    // seteuid changes only the effective uid; the real uid stays root, which lets seteuid(0)
    // switch back below.
    ASSERT_EQ(::seteuid(65534), 0);
  }
  const std::string message = CheckPath(closed + "/thrum.prom").message();
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  EXPECT_EQ(message, "THRUM_TEXTFILE " + closed + "/thrum.prom: cannot write in " + closed +
                         ": permission denied");
}

TEST(ReplaceTest, WritesMode0644UnderAStrictUmaskAndLeavesNothingBeside) {
  TempDir dir;
  const std::string path = dir.path() + "/thrum.prom";
  // Under umask 077 a new file would get 0600 if Replace did not set the mode with fchmod.
  const mode_t old = ::umask(077);
  ASSERT_FALSE(Replace(path, "a 1\n"));
  // The second call renames over an existing file.
  ASSERT_FALSE(Replace(path, "b 2\n"));
  ::umask(old);
  EXPECT_EQ(Slurp(path), "b 2\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 07777 drops the file-type bits and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // After success no temporary file remains.
  EXPECT_NE(::access((dir.path() + "/.thrum.prom.tmp").c_str(), F_OK), 0);
}

TEST(ReplaceTest, NeverWritesThroughWhatWasLeftAtTheTemporaryName) {
  TempDir dir;
  const std::string victim = dir.path() + "/victim";
  std::ofstream(victim) << "keep";
  const std::string tmp = dir.path() + "/.thrum.prom.tmp";
  // A symlink at the temporary name that points to a file which must keep its content.
  ASSERT_EQ(::symlink(victim.c_str(), tmp.c_str()), 0);
  ASSERT_FALSE(Replace(dir.path() + "/thrum.prom", "new\n"));
  // The link was removed and a new file made in its place, so the victim is untouched.
  EXPECT_EQ(Slurp(victim), "keep");
  EXPECT_EQ(Slurp(dir.path() + "/thrum.prom"), "new\n");

  // A FIFO there (which would block an open for writing) is replaced as well.
  ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);
  // The call returns instead of blocking, because the FIFO is removed before the open.
  ASSERT_FALSE(Replace(dir.path() + "/thrum.prom", "newer\n"));
  EXPECT_EQ(Slurp(dir.path() + "/thrum.prom"), "newer\n");
}

TEST(ReplaceTest, AMissingDirectoryIsAnError) {
  TempDir dir;
  const std::string path = dir.path() + "/none/thrum.prom";
  // The error comes from opening the temporary file: the unlink before it fails with ENOENT in a
  // missing directory, and that error is ignored.
  EXPECT_EQ(Replace(path, "x").message(),
            "open " + dir.path() + "/none/.thrum.prom.tmp: no such file or directory");
}

// Fixture whose sample returns figures_, which tests change between Update calls, and whose logger
// collects every line into lines_ with a fixed time.
class TextfileWriterTest : public ::testing::Test {
 protected:
  Writer::Options Options(const std::string& path) {
    Writer::Options o;
    o.path = path;
    o.sample = [this] { return figures_; };
    o.logger = &logger_;
    return o;
  }

  Figures figures_ = OneLoop();
  std::vector<std::string> lines_;
  log::Logger logger_{log::Options{[this](std::string_view l) { lines_.emplace_back(l); },
                                   [] { return std::chrono::system_clock::time_point(); }}};
};

TEST_F(TextfileWriterTest, WritesOnlyWhenTheFiguresChanged) {
  TempDir dir;
  const std::string path = dir.path() + "/thrum.prom";
  Writer w(Options(path));
  w.Update();
  w.Update();
  // Two Updates with the same figures make one write.
  EXPECT_EQ(w.writes(), 1);
  figures_.loops[0].checks++;
  w.Update();
  EXPECT_EQ(w.writes(), 2);
  // The file holds exactly what Render gives for the current figures.
  EXPECT_EQ(Slurp(path), Render(figures_));
  EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(TextfileWriterTest, LogsOneWarningPerRunOfFailuresAndTheRecovery) {
  TempDir dir;
  const std::string sub = dir.path() + "/sub";
  // sub does not exist yet, so every write fails at open.
  Writer w(Options(sub + "/thrum.prom"));
  // The figures change on each call, which shows the warning comes once per run of failures, not
  // once per new sample.
  for (int i = 0; i < 3; ++i) {
    figures_.loops[0].checks++;
    w.Update();
  }
  ASSERT_THAT(lines_, SizeIs(1));
  EXPECT_THAT(lines_[0], HasSubstr("Cannot write the textfile " + sub + "/thrum.prom: open " + sub +
                                   "/.thrum.prom.tmp: no such file or directory"));
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  w.Update();  // the same figures: the failed write is tried again
  ASSERT_THAT(lines_, SizeIs(2));
  EXPECT_THAT(lines_[1], HasSubstr("The textfile " + sub + "/thrum.prom is written again"));
  // writes() counts only successes: three failures, then one write.
  EXPECT_EQ(w.writes(), 1);
}

TEST_F(TextfileWriterTest, AStartThatWarnedAlreadyLogsOnlyTheRecovery) {
  TempDir dir;
  Writer::Options o = Options(dir.path() + "/none/thrum.prom");
  o.warned = true;
  Writer w(std::move(o));
  // The write fails because the directory is missing, and with warned set nothing is logged.
  w.Update();
  EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(TextfileWriterTest, ItsThreadFollowsTheFiguresUntilDestroyed) {
  TempDir dir;
  const std::string path = dir.path() + "/thrum.prom";
  std::atomic<std::int64_t> checks{0};
  Writer::Options o = Options(path);
  // The writer's thread calls sample while the test thread sets checks, hence the atomic.
  o.sample = [&] {
    Figures f = OneLoop();
    f.loops[0].checks = checks.load();
    return f;
  };
  // A 1 ms period lets the thread notice the change quickly.
  o.period = std::chrono::milliseconds(1);
  {
    Writer w(std::move(o));
    ASSERT_FALSE(w.Start());
    // Polls up to 5000 times, 1 ms apart, for the first write.
    for (int i = 0; i < 5000 && w.writes() < 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(w.writes(), 1);  // at once
    checks = 42;
    for (int i = 0; i < 5000 && w.writes() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The figures changed once, so exactly one more write followed.
    EXPECT_EQ(w.writes(), 2);
  }
  // Once the destructor has joined the thread, the file holds the last figures written.
  EXPECT_THAT(Slurp(path), HasSubstr("thrum_checks_total{loop=\"process\"} 42\n"));
}

}  // namespace
}  // namespace thrum::textfile
