/*
 * Table tests for the pid, status and cmdline parsers, each case fed as text, plus one test of
 * MultiError's joining. Strings built with the s suffix keep embedded NULs, which cmdline content
 * and some status cases need.
 */
#include "processwatcher/proc_parsers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "processwatcher/multierror.h"

namespace thrum::processwatcher {
namespace {

using namespace std::string_literals;

// Accepted: a leading plus, leading zeros, zero and negatives, which the caller drops. Rejected:
// values outside 32 bits, a lone or doubled sign, and any non-digit, including a space or an
// underscore.
TEST(ParsePidTest, Table) {
  const struct {
    const char* entry;
    std::optional<int> pid;
  } cases[] = {
      {"1", 1},
      {"4242", 4242},
      {"007", 7},
      {"+5", 5},
      {"0", 0},
      {"-3", -3},
      {"2147483647", 2147483647},
      {"2147483648", {}},
      {"-2147483649", {}},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"+-5", {}},
      {"12a", {}},
      {"self", {}},
      {".", {}},
      {" 1", {}},
      {"1_000", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePid(c.entry), c.pid) << c.entry;
}

// Trailing colons on the key are dropped ("Name::"), and the last Name line wins. The key must end
// at a tab and match case-sensitively. Tabs inside the value are kept, only spaces and tabs at its
// ends are trimmed, and an embedded NUL survives.
TEST(StatusNameTest, Table) {
  const struct {
    std::string status;
    std::string name;
  } cases[] = {
      {"Name:\tsleep\nUmask:\t0022\nState:\tS (sleeping)\n", "sleep"},
      {"Name:\t  spaced name \t\nPid:\t1\n", "spaced name"},
      {"Umask:\t0022\nName:\tlater\n", "later"},
      {"Name:\tfirst\nName::\tsecond\n", "second"},
      {"Name\twithout colon", "without colon"},
      {"Name: no tab\nState:\tR\n", ""},
      {"Names:\tx\nname:\ty\n", ""},
      {"Name:\twith\ttab\n", "with\ttab"},
      {"Name:\t\n", ""},
      {"", ""},
      {"\nName:\tafter empty line", "after empty line"},
      {"Name:\tnul\0inside\n"s, "nul\0inside"s},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusName(c.status), c.name) << c.status;
}

// The case whose name holds "State:\tZ" stays false: the key only counts at a line start, and the
// real State line there says S.
TEST(StatusDeadTest, OnlyZombiesAndDeadProcessesHaveEnded) {
  const struct {
    std::string status;
    bool dead;
  } cases[] = {
      {"Name:\tsleep\nUmask:\t0022\nState:\tZ (zombie)\nPid:\t9\n", true},
      {"Name:\tsleep\nState:\tX (dead)\n", true},
      {"Name:\tsleep\nState:\tS (sleeping)\n", false},
      {"Name:\tsleep\nState:\tR (running)\n", false},
      {"Name:\tsleep\nState:\tD (disk sleep)\n", false},
      {"Name:\tsleep\nState:\tT (stopped)\n", false},
      {"Name:\tsleep\n", false},
      {"Name:\tState:\tZ\nState:\tS (sleeping)\n", false},  // the name is no line of its own
      {"Name:\tsleep\nState:\t", false},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusDead(c.status), c.dead) << c.status;
}

// With a name of 15 bytes, the base name wins when it begins with the name; otherwise the whole
// first argument is used. A 14-byte name comes back unchanged. A command line starting with NUL
// has an empty first argument, hence an empty result.
TEST(FullNameTest, Table) {
  const struct {
    const char* name;
    std::string cmdline;
    const char* want;
  } cases[] = {
      {"systemd-journal", "/lib/systemd/systemd-journald\0"s, "systemd-journald"},
      {"systemd-journal", "/usr/bin/python3\0/x/journal.py\0"s, "/usr/bin/python3"},
      {"systemd-journal", ""s, "systemd-journal"},
      {"systemd-journal", "systemd-journald/\0"s, "systemd-journald"},
      {"systemd-journal", "\0"s, ""},        // One empty argument: "." does not begin with it.
      {"systemd-journal", "///\0"s, "///"},  // "/" does not begin with it either.
      {"systemd-journal", "systemd-journald"s, "systemd-journald"},  // No final NUL.
      {"systemd-journal", "\0/bin/systemd-journald\0"s, ""},
      {"fourteen-bytes", "/bin/fourteen-bytes-and-more\0"s, "fourteen-bytes"},
      {"exactly-15bytes", "/bin/exactly-15bytes-x\0"s, "exactly-15bytes-x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FullName(c.name, c.cmdline), c.want) << c.name << " / " << c.cmdline;
  }
}

// Each case appends to "name ", to show that existing content is kept and that no space goes
// before the first argument. Runs of NULs collapse to one space.
TEST(AppendCommandLineTest, Table) {
  const struct {
    std::string cmdline;
    const char* joined;
  } cases[] = {
      {"sleep\0\0"s
       "30\0"s,
       "sleep 30"},
      {""s, ""},
      {"\0\0\0"s, ""},
      {"a"s, "a"},
      {"a\0b"s, "a b"},
      {"\0a\0\0b\0"s, "a b"},
      {"with space\0x\0"s, "with space x"},
  };
  for (const auto& c : cases) {
    std::string out = "name ";
    AppendCommandLine(c.cmdline, &out);
    EXPECT_EQ(out, "name "s + c.joined) << c.cmdline;
  }
}

// An empty message added last still gets its ". " separator, so the joined text ends with one.
TEST(MultiErrorTest, JoinsMessagesInOrder) {
  MultiError m;
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.Message(), "");
  EXPECT_FALSE(m.ToError());
  m.Add(Error::New("open /proc/7/status: no such file or directory"));
  EXPECT_EQ(m.ToError().message(), "open /proc/7/status: no such file or directory");
  m.Add(Error::New("second"));
  m.Add(Error::New(""));
  EXPECT_EQ(m.Message(), "open /proc/7/status: no such file or directory. second. ");
  EXPECT_EQ(m.errs().size(), 3u);
}

}  // namespace
}  // namespace thrum::processwatcher
